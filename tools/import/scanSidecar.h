// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QJsonObject>

#include <optional>
#include <string>
#include <vector>

// What the BIDS sidecar beside an image says about its acquisition: the
// sequence values that the samples are checked and placed by, and what
// identifies the image among the parts of a DICOM series.

// One acquisition parameter as a sidecar gives it: not at all, one value
// for the whole image, or an array of one value per volume.
struct SidecarValue {
    std::vector<double> values;

    bool given() const { return !values.empty(); }
    bool perVolume() const { return values.size() > 1; }
    // The volume's own value, or the one value of the image.
    std::optional<double> of(int volume) const
    {
        if (values.empty())
            return std::nullopt;
        return values[values.size() == 1 ? 0 : std::size_t(volume)];
    }
};

struct SidecarFacts {
    SidecarValue repetitionTime;  // s, between excitations (RepetitionTimeExcitation where given)
    SidecarValue echoTime;        // s
    SidecarValue flipAngle;       // degrees
    SidecarValue spoilingIncrement;  // SpoilingRFPhaseIncrement, degrees
    // SpoilingType (RF, GRADIENT or COMBINED): Debian 12's dcm2niix writes it
    // from the DICOM Spoiling attribute, never the increment.
    std::string spoilingType;
    // spgr, bssfp or ir-bssfp, from ScanningSequence and SequenceVariant;
    // empty where they name none of them.
    std::string kind;
    std::optional<int> seriesNumber;
    std::optional<int> echoNumber;
    std::optional<double> acquisitionTime;  // of the first volume, s after midnight
    std::string acquisitionTimeText;         // as the sidecar writes it
    std::optional<double> volumeSpacing;     // s from one volume to the next (RepetitionTime of a 4-D image)
};

// The sidecar of a NIfTI file: the same name with .json for .nii or .nii.gz.
std::string sidecarPath(const std::string &niftiPath);

// The object of a sidecar: empty when the file is missing; false with error
// when it is there but breaks the JSON rule (jsonInput.h) or is not an object.
// shown names the sidecar in messages.
bool readSidecarObject(const std::string &jsonPath, QJsonObject &object, std::string &error,
                       const std::string &shown = std::string());

// The facts of the sidecar at jsonPath (none when it is missing) for an image
// of `volumes` volumes; messages name the two as shownSidecar and shownImage.
// An array must hold one number per volume. False with error when the
// sidecar breaks the JSON rule, is not an object, or gives an array of
// another length or a value that is not a number.
bool readSidecarFacts(const std::string &jsonPath, const std::string &shownSidecar, const std::string &shownImage,
                      int volumes, SidecarFacts &facts, std::string &error);

// The kind of acquisition that DICOM's ScanningSequence and SequenceVariant
// (as dcm2niix writes them, strings or lists of strings) describe: spoiled
// gradient echo (GR with SP) "spgr", balanced steady state (GR with SS, not
// spoiled) "bssfp", the same inversion-prepared (IR too) "ir-bssfp"; empty
// for anything else.
std::string acquisitionKind(const QJsonValue &scanningSequence, const QJsonValue &sequenceVariant);

// "12:00:03.5" (dcm2niix's AcquisitionTime, seconds not always two digits)
// as seconds after midnight; none for anything else.
std::optional<double> secondsOfDay(const QString &time);
