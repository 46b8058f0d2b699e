// SPDX-License-Identifier: MPL-2.0
// relaxogram-import: turns a scan (a DICOM directory, a 4-D NIfTI image or
// eleven 3-D ones) into a data directory for relaxogram, with the scan's grid
// recorded beside it for the export.

#include "base/interruption.h"
#include "base/vocabulary.h"
#include "base/workerPool.h"
#include "base/workerThreads.h"
#include "import/b1Map.h"
#include "import/dataDirectoryWriter.h"
#include "import/dicomConversion.h"
#include "import/dictionaryCheck.h"
#include "import/dictionaryDescription.h"
#include "import/intensityScale.h"
#include "import/messageText.h"
#include "import/sampleMatching.h"
#include "import/sampleStack.h"
#include "import/sequenceCheck.h"
#include "import/stagedDirectory.h"
#include "import/stagingCleanup.h"
#include "import/volumeMask.h"
#include "mapio/volumeGeometry.h"
#include "simulate/acquisition.h"
#include "simulate/recordText.h"
#include "toolkit/toolCommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace {

// Turns the command line into a data directory in one pass: main declares the options and hands
// run to the ToolCommandLine, readRequest condenses the options into an ImportRequest, and the
// helpers between them read the scan and choose mask and B1 map. They share a DataGeometry that is
// filled step by step and written out as the record of the import. Files are made through the
// descriptor of a StagedDirectory, and its commit comes after the last of them. Callees report a
// failure by a false result with a text in error, which goes through require; failures found here
// are thrown as ToolFailure.
void usage(ToolCommandLine &commandLine)
{
    commandLine.addPositionalArgument("INPUT", "A DICOM directory, a 4-D NIfTI image, or eleven 3-D NIfTI images.",
                                      "INPUT...");
    commandLine.addOption({{"o", "output"}, "The data directory to make (new or empty).", "directory"});
    commandLine.addOption(
        {"scale",
         "Factor applied to the samples, or auto (default with --dictionary; 1 without): the factor "
         "at which the dictionary best describes up to a thousand pixels inside the mask, searched "
         "from a quarter to four times the one that maps the 95th percentile of the pixels' signal "
         "norms onto that of the dictionary's curves. relaxogram-export divides M0 by it again.",
         "auto|VALUE"});
    commandLine.addOption(
        {"mask",
         "Pixels to map: a NIfTI image on the scan's grid (not zero: inside), or auto: a mean signal "
         "(over the eleven samples) of at least the threshold that best separates the histogram of its "
         "logarithm in two (Otsu's), so that bright fluid does not push dark tissue out; auto:FRACTION "
         "takes FRACTION times that threshold (auto:0.5 keeps darker voxels, auto:2 fewer). Pixels "
         "outside are written as zeros and exported as NaN. Default: every pixel.",
         "FILE|auto|auto:FRACTION"});
    commandLine.addOption({"dictionary",
                           QLatin1String(kDictionaryInput.fileName) +
                               QStringLiteral(" to link (or copy) into the data directory."),
                           "file"});
    commandLine.addOption(
        {"sequence",
         "Sequence file (JSON) whose eleven samples' RepetitionTime, EchoTime, FlipAngle, "
         "SpoilingRFPhaseIncrement and kind are "
         "compared with the scan's sidecars; every mismatch is a warning. It also places each image of "
         "a series that dcm2niix split by echo time, and the import refuses an order of the images "
         "that contradicts it.",
         "file"});
    commandLine.addOption(
        {"b1",
         "A B1 map (NIfTI): the relative flip-angle scale of each voxel, 1 nominal (a map in percent, of "
         "about "
         "100, is recognised and divided by 100), on the scan's grid or resampled onto it by the two grids' "
         "affines (trilinear). Written as OUT/B1map.txt, one value per pixel of OUT/DicomData.txt; voxels "
         "outside the mask, and inside it beyond the map's field of view or without a usable value, get 1.",
         "file"});
    commandLine.addThreadsOption();
}

// What the command line asks for, checked before anything is read.
struct ImportRequest {
    // At least one entry once readRequest has returned; readScan calls first() on it without
    // asking again.
    QStringList inputs;
    QString output;
    bool haveDictionary = false;
    QString dictionaryPath;
    // True only together with haveDictionary, because readRequest refuses an automatic scale that
    // has no curves to be measured against.
    bool autoScale = false;
    // Finite and above zero when autoScale is false. Otherwise it keeps 1, the value run starts
    // from before automaticScale sets the real one.
    double scale = 1.0;
    // Empty stands for not given, as in b1Path; run tests for emptiness and does not go back to
    // the parser.
    std::string sequencePath;
    enum class Mask { None, Automatic, File } mask = Mask::None;
    // Counts for Mask::Automatic alone: plain auto leaves it at 1, auto:0.5 makes it 0.5.
    double maskFraction = 1.0;
    QString maskFile;
    std::string b1Path;
};

// Stops at the first option that cannot be used. The dictionary is settled before the scale, since
// the default scale depends on whether there is one.
ImportRequest readRequest(const ToolCommandLine &commandLine)
{
    const QCommandLineParser &parser = commandLine.parser();
    ImportRequest r;
    r.inputs = parser.positionalArguments();
    if (r.inputs.isEmpty())
        throw ToolFailure("give a DICOM directory, a 4-D NIfTI image or eleven 3-D NIfTI images; see --help");
    if (!parser.isSet("output"))
        throw ToolFailure("give the data directory to make with --output");
    r.output = parser.value("output");
    r.haveDictionary = parser.isSet("dictionary");
    r.dictionaryPath = parser.value("dictionary");
    if (r.haveDictionary && !QFileInfo(r.dictionaryPath).isFile())
        throw ToolFailure("--dictionary: " + r.dictionaryPath.toStdString() + " does not exist or is not a file");
    // Without --scale the default goes through the same parsing as a typed value: "auto" with a
    // dictionary, "1" without. A number given with --scale wins even when there is a dictionary,
    // so --scale 2.5 --dictionary FILE applies 2.5.
    const QString scaleText = parser.isSet("scale") ? parser.value("scale") : (r.haveDictionary ? "auto" : "1");
    r.autoScale = scaleText == "auto";
    if (!r.autoScale) {
        bool ok = false;
        r.scale = scaleText.toDouble(&ok);
        // Written as !(scale > 0) because every comparison with NaN is false: "nan" parses as a
        // number, and scale <= 0 would let it through. isfinite turns away "inf".
        if (!ok || !(r.scale > 0.0) || !std::isfinite(r.scale))
            throw ToolFailure("--scale: \"" + scaleText.toStdString() + "\" is neither auto nor a positive number");
    } else if (!r.haveDictionary) {
        throw ToolFailure("--scale auto needs --dictionary: the scale is taken from the dictionary's curves");
    }
    if (parser.isSet("sequence"))
        r.sequencePath = parser.value("sequence").toStdString();
    if (parser.isSet("b1"))
        r.b1Path = parser.value("b1").toStdString();
    // The spellings auto and auto:... are tested before a file is considered, so a mask file with
    // such a name has to be given with a path, such as ./auto.
    const QString mask = parser.value("mask");
    if (!parser.isSet("mask")) {
        r.mask = ImportRequest::Mask::None;
    } else if (mask == "auto" || mask.startsWith("auto:")) {
        r.mask = ImportRequest::Mask::Automatic;
        if (mask != "auto") {
            bool ok = false;
            // Skips the five characters of "auto:", so "auto:0.5" leaves "0.5". A bare "auto:"
            // leaves an empty text, which does not convert and is refused below.
            r.maskFraction = mask.mid(5).toDouble(&ok);
            if (!ok || !(r.maskFraction > 0.0) || !std::isfinite(r.maskFraction))
                throw ToolFailure("--mask: \"" + mask.toStdString() +
                                  "\" is not auto:FRACTION with a positive FRACTION (auto:0.5 keeps voxels down to "
                                  "half the automatic threshold)");
        }
    } else {
        r.mask = ImportRequest::Mask::File;
        r.maskFile = mask;
    }
    return r;
}

// A share with one decimal: 1 of 8 gives "12.5 %". A whole of zero gives "0.0 %" instead of a
// division by zero.
std::string percentText(std::size_t part, std::size_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", whole > 0 ? 100.0 * double(part) / double(whole) : 0.0);
    return text;
}

// One line about a sample for the detailed output. The index s counts from 0 and is shown from 1;
// a parameter that the scan did not supply is left out, so a missing value cannot be mistaken for
// a zero.
std::string sampleText(std::size_t s, const SampleParameters &p)
{
    std::string text = "sample " + std::to_string(s + 1) + ": " + p.source;
    if (p.repetitionTime)
        text += ", RepetitionTime " + numberText(*p.repetitionTime) + " s";
    if (p.echoTime)
        text += ", EchoTime " + numberText(*p.echoTime) + " s";
    if (p.flipAngle)
        text += ", FlipAngle " + numberText(*p.flipAngle) + " degrees";
    if (p.spoilingIncrement)
        text += ", SpoilingRFPhaseIncrement " + numberText(*p.spoilingIncrement) + " degrees";
    return text;
}

// The scan's samples, each part of it placed by assignSamples (whose notes are
// said here, its warnings left to the caller). A DICOM directory is converted
// first, into the staging directory, so that an interrupted import leaves none
// of its images.
SampleStack readScan(const ToolCommandLine &commandLine, const ImportRequest &request,
                     StagedDirectory &output, const std::vector<SampleParameters> &sequence,
                     SampleAssignment &assignment)
{
    std::string error;
    std::vector<ScanPart> parts;
    // A directory is taken for DICOM only when it is the sole input. Among several inputs it is
    // passed on as if it were an image.
    const bool fromDicom = request.inputs.size() == 1 && QFileInfo(request.inputs.first()).isDir();
    const std::string dicomDirectory = request.inputs.first().toStdString();
    // One name for both making and removing the directory. The two must agree, or the converted
    // images would still be in the staging directory when it is committed.
    const char *const convertedName = ".dcm2niix";
    if (fromDicom) {
        // Made relative to the staging directory's descriptor and open to the owner alone. A
        // leftover entry of the same name is an error too, since mkdirat does not accept an
        // existing one.
        if (::mkdirat(output.descriptor(), convertedName, 0700) != 0)
            throw ToolFailure("cannot make a directory for dcm2niix beside " + request.output.toStdString()
                              + ": " + std::strerror(errno));
        // The converter is another process and needs a path, so it gets filePath where the calls
        // here use the descriptor. The callback passes the number of that process to the staging
        // cleanup.
        const DicomConversion conversion = convertDicomDirectory(
            request.inputs.first(), QString::fromStdString(output.filePath(convertedName)),
            [](qint64 process) { setStagingHelper(pid_t(process)); });
        // The log is passed on before the result is checked, so that what dcm2niix printed is not
        // lost when the conversion failed.
        for (const QString &line : QString::fromStdString(conversion.log).split('\n', Qt::SkipEmptyParts))
            commandLine.detail("dcm2niix: " + line.toStdString());
        require(conversion.ok, conversion.error);
        parts = conversion.images;
    } else {
        for (const QString &input : request.inputs) {
            ScanPart part;
            // For files the user named, the path to open and the name to show in messages are the
            // same.
            part.path = part.shown = input.toStdString();
            part.fileName = QFileInfo(input).fileName().toStdString();
            parts.push_back(part);
        }
    }
    // The file names joined by commas, for the description of a DICOM input below.
    std::string images;
    for (const ScanPart &part : parts)
        images += (images.empty() ? "" : ", ") + part.fileName;
    // Names the source of the parts for the messages of readScanParts. With DICOM it lists what
    // dcm2niix made, because the user has never seen those images and could not otherwise tell
    // which one a message is about.
    const std::string what = fromDicom ? "the DICOM directory " + dicomDirectory + " (dcm2niix made "
                                             + countText(parts.size(), "image", "images")
                                             + " of it: " + images + ")"
                                       : "the input";
    require(readScanParts(parts, what, error), error);

    // Files on the command line count in the order they were typed, so their number is enough.
    // Converted images came in no order of the user's and need the parts themselves to be sorted.
    const ScanOrder order = fromDicom ? dicomOrder(parts, dicomDirectory) : givenOrder(parts.size());
    // Without --sequence both the sequence and its path are empty here. The parts must have been
    // read by now, as their contents decide how many samples each can fill.
    require(assignSamples(parts, order, sequence, request.sequencePath, assignment, error), error);
    for (const std::string &note : assignment.notes)
        commandLine.say("Note: " + note);

    SampleStack stack;
    require(stackSamples(parts, assignment.order, stack, error), error);
    // Has to wait until the stack is built from the parts, and has to succeed before run commits
    // the staging directory, or dcm2niix's images would end up in the finished data directory.
    if (fromDicom && !removeDirectoryTree(output.descriptor(), convertedName, 0))
        throw ToolFailure("cannot remove dcm2niix's images from the staging directory beside "
                          + request.output.toStdString() + ": " + std::strerror(errno));
    for (std::size_t s = 0; s < stack.parameters.size(); ++s)
        commandLine.detail(sampleText(s, stack.parameters[s]));
    return stack;
}

// The mask the request asks for, with the line that says how it was made
// (none for every voxel).
VoxelMask chooseMask(const ImportRequest &request, const SampleStack &stack, DataGeometry &geometry,
                     std::string &maskLine)
{
    // Starts with every voxel inside. Without --mask it is returned like this; the other two cases
    // replace it.
    VoxelMask mask(stack.grid.voxels(), 1);
    std::string error;
    if (request.mask == ImportRequest::Mask::Automatic) {
        const AutomaticMask automatic = automaticMask(stack, request.maskFraction);
        mask = automatic.mask;
        // auto:1 is recorded as plain auto, since it means the same threshold. Any other fraction
        // is kept in the record, such as "auto:0.5".
        geometry.maskSource = request.maskFraction == 1.0 ? "auto"
                                                          : "auto:" + numberText(request.maskFraction);
        // A threshold of zero says that no background was separated, and the line then explains
        // why so much was kept. Otherwise it reads, for a threshold of 12 with auto:0.5, "Mask
        // auto:0.5: kept the voxels of a mean signal of at least 12 (0.5 times the background's
        // edge on its histogram)". The threshold shown is the one in force, with the fraction
        // already in it.
        maskLine = "Mask " + geometry.maskSource
                   + (automatic.threshold > 0.0
                          ? ": kept the voxels of a mean signal of at least "
                                + numberText(automatic.threshold) + " ("
                                + (request.maskFraction == 1.0 ? ""
                                                               : numberText(request.maskFraction) + " times ")
                                + "the background's edge on its histogram)"
                          : ": no background found (no class of voxels lies far below the rest), so kept "
                            "every voxel "
                            "with signal");
    } else if (request.mask == ImportRequest::Mask::File) {
        // The scan's grid goes along because the mask is applied voxel by voxel and has to lie on
        // that same grid.
        require(readMaskImage(request.maskFile.toStdString(), stack.grid, mask, error), error);
        geometry.maskSource = "file " + request.maskFile.toStdString();
        maskLine = "Mask from " + request.maskFile.toStdString() + ": kept its voxels that are not zero";
    } else {
        // maskLine stays empty, which tells takeMask that there is nothing to say.
        geometry.maskSource = "none";
    }
    return mask;
}

// The mask, said as it was made; inside gets the voxels inside it, at least one.
VoxelMask takeMask(const ToolCommandLine &commandLine, const ImportRequest &request, const SampleStack &stack,
                   DataGeometry &geometry, std::size_t &inside)
{
    std::string maskLine;
    const VoxelMask mask = chooseMask(request, stack, geometry, maskLine);
    inside = 0;
    // Adding up the entries counts the voxels inside because an entry is 1 inside and 0 outside:
    // 1, 0, 1, 1 makes 3. A mask with other values would spoil the count and the comparison with
    // the number of voxels in run.
    for (unsigned char m : mask)
        inside += m;
    // Refused here, before the B1 map and the scale are worked out from the pixels inside. The
    // advice on FRACTION is added for the automatic mask alone, as a mask file has no such
    // setting.
    if (inside == 0)
        throw ToolFailure("no pixel lies inside the mask"
                          + std::string(request.mask == ImportRequest::Mask::Automatic
                                            ? "; give a smaller FRACTION with --mask auto:FRACTION"
                                            : ""));
    const std::size_t voxels = stack.grid.voxels();
    // Completes the line from chooseMask with the share kept: ": 25.0 % of the voxels (250 of
    // 1000)".
    if (!maskLine.empty())
        commandLine.say(maskLine + ": " + percentText(inside, voxels) + " of the voxels ("
                        + std::to_string(inside) + " of " + std::to_string(voxels) + ")");
    return mask;
}

// The dictionary's description beside it, checked against the dictionary
// (entries from checkDictionary); none without one.
std::optional<DictionaryInfo> dictionaryDescription(const ImportRequest &request, std::size_t entries,
                                                    std::string &text)
{
    // Empty without a dictionary, and possibly with one that has no description beside it. Callers
    // have to test it before use.
    std::optional<DictionaryInfo> info;
    std::string error;
    // text receives the description as text, which run later writes into the data directory; info
    // is the parsed form, used for the B1 checks.
    if (request.haveDictionary)
        require(readDictionaryDescription(request.dictionaryPath.toStdString(), entries, info, text, error),
                error);
    return info;
}

// The B1 map on the scan's grid, said and warned as it was taken.
ImportedB1 takeB1Map(const ToolCommandLine &commandLine, const ImportRequest &request,
                     const VolumeGeometry &grid, const VoxelMask &mask, std::size_t inside,
                     const std::optional<DictionaryInfo> &description)
{
    ImportedB1 b1;
    std::string error;
    require(importB1Map(request.b1Path, grid, mask, b1, error), error);
    const std::string &path = request.b1Path;
    // The map's own grid, not the scan's: the message tells what the map was resampled from.
    const VolumeGeometry &g = b1.mapGrid;
    commandLine.say("B1 from " + path + ": "
                    + (b1.percent ? "in percent, divided by 100" : std::string("a relative flip-angle scale"))
                    + (b1.resampled ? "; resampled from its " + std::to_string(g.dims[0]) + " x "
                                          + std::to_string(g.dims[1]) + " x " + std::to_string(g.dims[2])
                                          + " grid by the two grids' affines (trilinear)"
                                    : std::string("; on the scan's grid"))
                    + "; " + numberText(b1.lowest) + " to " + numberText(b1.highest)
                    + " inside the mask (the map's median " + numberText(b1.median) + ")");
    const auto warn = [&](const std::string &message) { commandLine.warn("warning: " + message); };
    // Voxels beyond the map and voxels without a usable value are counted apart, since the first
    // points to a map that covers too little and the second to holes in it. Both counts are of
    // voxels inside the mask.
    if (b1.outsideView > 0)
        warn("--b1: " + countText(b1.outsideView, "voxel", "voxels") + " of the " + std::to_string(inside)
             + " inside the mask lie outside the field of view of " + path + ": they get B1 1 (nominal)");
    if (b1.withoutValue > 0)
        warn("--b1: " + countText(b1.withoutValue, "voxel", "voxels") + " of the " + std::to_string(inside)
             + " inside the mask have no usable B1 around them in " + path + " (0, negative, above "
             + numberText(kLargestB1) + " or not a number): they get B1 1 (nominal)");
    // The order of these tests matters. A missing description or an empty B1 list is caught here,
    // so front() and back() in the next branch are reached only with at least one value. That
    // branch takes them as the lowest and highest B1, which needs a list in ascending order: a map
    // from 0.7 to 1.3 against a dictionary from 0.8 to 1.2 is warned about.
    if (request.haveDictionary && (!description || description->b1.empty()))
        warn("--b1: the dictionary " + request.dictionaryPath.toStdString()
             + " has no B1 dimension, so every pixel is matched at the nominal flip angles; simulate it with "
               "relaxogram-simulate --b1 FROM:TO:STEP for the map to count");
    else if (request.haveDictionary
             && (b1.lowest < description->b1.front().b1 || b1.highest > description->b1.back().b1))
        warn("--b1: the B1 inside the mask (" + numberText(b1.lowest) + " to " + numberText(b1.highest)
             + ") reaches beyond the dictionary's (" + numberText(description->b1.front().b1) + " to "
             + numberText(description->b1.back().b1) + "): those pixels are matched at its nearest end");
    return b1;
}

// What the import made, once it is in place.
void sayWritten(const ToolCommandLine &commandLine, const ImportRequest &request,
                const DataGeometry &geometry, std::size_t inside, const std::string &how, bool described)
{
    const int nx = geometry.grid.dims[0], ny = geometry.grid.dims[1], nz = geometry.grid.dims[2];
    // The slices are stacked below one another in the maps, so a grid of 64 x 48 x 10 gives 64
    // columns and 480 rows.
    commandLine.say("Wrote " + request.output.toStdString() + ": " + std::to_string(nx) + " x "
                    + std::to_string(ny) + " x " + std::to_string(nz) + " pixels (" + std::to_string(inside)
                    + " inside the mask), maps of " + std::to_string(nx) + " columns and "
                    + std::to_string(ny * nz) + " rows");
    commandLine.say("Samples scaled by " + QString::number(geometry.intensityScale, 'g', 6).toStdString()
                    + " (" + geometry.scaleSource + ")");
    // how is the wording placeDictionary chose, which tells a link from a copy.
    if (request.haveDictionary)
        commandLine.say(std::string(kDictionaryInput.fileName) + " " + how + " from "
                        + request.dictionaryPath.toStdString()
                        + (described ? std::string(", with its description ") + kDictionaryInfoFile : ""));
}

// Goes from cheap to costly: options, sequence and dictionary are checked before a staging
// directory is made or a scan converted. Each later step uses results of the earlier ones, and a
// failure anywhere before commit leaves by exception, so the requested directory is not filled by
// half an import.
void run(ToolCommandLine &commandLine)
{
    const ImportRequest request = readRequest(commandLine);
    const auto warn = [&](const std::string &message) { commandLine.warn("warning: " + message); };
    // One set of threads for the whole import, used first to check the dictionary and again to
    // find the automatic scale.
    WorkerPool pool(threadCount(commandLine.requestedThreads()));
    std::string error;

    std::vector<SampleParameters> sequence;
    if (!request.sequencePath.empty())
        require(readSequenceFile(request.sequencePath, sequence, error), error);
    // The dictionary must read as whole entries whatever the scale: the run
    // would refuse it only after the import had linked it.
    DictionaryCurves dictionary;
    // Set by checkDictionary and needed right after it by dictionaryDescription, which compares
    // the description with this number.
    std::size_t entries = 0;
    // The curves are asked for only when the scale is to be found from them. With a given scale
    // the null pointer spares the memory, and the check is made all the same.
    if (request.haveDictionary)
        require(checkDictionary(request.dictionaryPath.toStdString(),
                                request.autoScale ? &dictionary : nullptr, &pool, error, &entries),
                error);
    std::string descriptionText;
    const std::optional<DictionaryInfo> description = dictionaryDescription(request, entries,
                                                                            descriptionText);

    StagedDirectory output(request.output);
    // Called by prepare with the path of a staging directory it cleared away, so that the user
    // learns of a deletion that was not asked for.
    const auto removed = [&](const std::string &path) {
        commandLine.warn("removed " + path + ", the staging directory of an import that was cut off");
    };
    // Must come before readScan, which already makes a directory through the output's descriptor.
    require(output.prepare(error, removed), error);

    // Kept here and not inside readScan because its warnings are given further down, once mask and
    // scale have been settled.
    SampleAssignment assignment;
    const SampleStack stack = readScan(commandLine, request, output, sequence, assignment);

    const std::size_t voxels = stack.grid.voxels();
    // Collects the record for geometry.json. takeMask puts in the mask's source, the steps below
    // the rest, and it has to be complete when geometryFileText is called.
    DataGeometry geometry;
    std::size_t inside = 0;
    const VoxelMask mask = takeMask(commandLine, request, stack, geometry, inside);

    ImportedB1 b1;
    if (!request.b1Path.empty()) {
        b1 = takeB1Map(commandLine, request, stack.grid, mask, inside, description);
        // Recorded as an absolute path, which still names the file when the record is read from
        // another working directory. The notes behind it tell how the written values differ from
        // those in the file.
        geometry.b1Source = QFileInfo(QString::fromStdString(request.b1Path)).absoluteFilePath().toStdString()
                            + (b1.percent ? " (in percent, divided by 100)" : "")
                            + (b1.resampled ? " (resampled onto the scan's grid, trilinear)" : "");
    }

    double scale = request.scale;
    if (request.autoScale) {
        std::string how;
        // Needs the mask, because only pixels inside it may influence the scale: background would
        // pull the signal norms down.
        require(automaticScale(stack, mask, dictionary, pool, scale, how, error), error);
        geometry.scaleSource = how;
        // The temporary takes over the curves and frees them at the end of the statement, where
        // clear() could keep the storage. Nothing after this point reads them.
        NumberSequence().swap(dictionary.curves);
    } else {
        // Without --scale this branch can be reached only when there is no dictionary, since a
        // dictionary makes auto the default. That is why the second text can be so definite.
        geometry.scaleSource =
            commandLine.parser().isSet("scale") ? "given with --scale" : "none: no dictionary to scale to";
    }

    geometry.grid = stack.grid;
    geometry.niftiVersion = stack.niftiVersion;
    geometry.intensityScale = scale;
    // The mask is recorded only when it leaves something out; an empty one stands for every voxel
    // inside.
    if (inside < voxels)
        geometry.inside = mask;
    geometry.samples = stack.parameters;
    if (request.haveDictionary)
        geometry.dictionarySource = QFileInfo(request.dictionaryPath).absoluteFilePath().toStdString();
    if (!request.sequencePath.empty())
        geometry.sequenceSource =
            QFileInfo(QString::fromStdString(request.sequencePath)).absoluteFilePath().toStdString();
    for (const std::string &w : assignment.warnings)
        warn(w);

    // Looks at the samples with the final scale and mask, so it cannot move further up. It returns
    // the reason as text, empty when there is none, and runs before the first data file is begun.
    const std::string unwritable = unwritableSample(stack, mask, scale);
    if (!unwritable.empty())
        throw ToolFailure(unwritable);
    // Messages name the files where they will be, not in the staging directory.
    const auto shown = [&](const char *name) { return request.output.toStdString() + "/" + name; };
    // The && keeps the geometry from being written after a failed pixel file, so error still holds
    // the first reason.
    require(writePixelFile(output.descriptor(), kPixelInput.fileName, shown(kPixelInput.fileName), stack,
                           mask, scale, error) &&
                writeTextFile(output.descriptor(), kGeometryFileName, shown(kGeometryFileName),
                              geometryFileText(geometry), error),
            error);
    // Uses the same condition as the call of takeB1Map, without which b1 holds no values to write.
    if (!request.b1Path.empty())
        require(writeTextFile(output.descriptor(), kB1Input.fileName, shown(kB1Input.fileName),
                              b1MapText(b1.values), error),
                error);
    std::string how;
    if (request.haveDictionary)
        require(placeDictionary(request.dictionaryPath, output.descriptor(), kDictionaryInput.fileName,
                                shown(kDictionaryInput.fileName), how, error),
                error);
    // A description implies a dictionary, so this file never stands alone. It is written from the
    // text read earlier, the same one that was checked against the dictionary.
    if (description)
        require(writeTextFile(output.descriptor(), kDictionaryInfoFile, shown(kDictionaryInfoFile),
                              descriptionText, error),
                error);
    // The last step that can fail the import: every file has to be in the staging directory by
    // now, and the success messages below must not appear before it.
    require(output.commit(error), error);

    sayWritten(commandLine, request, geometry, inside, how, description.has_value());
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A full disk or a file size limit is a write error with its reason.
    ignoreWriteFailureSignals();
    // Both file names are filled in by a single arg call, so a percent sign in the first could not
    // be taken for the place of the second.
    ToolCommandLine commandLine(
        "relaxogram-import",
        QString::fromUtf8(
            "Makes a data directory for relaxogram from a scan of eleven samples per pixel: a DICOM "
            "directory\n"
            "(converted by dcm2niix; its series in the order of their series numbers, the images of a "
            "series\n"
            "that dcm2niix splits by echo time in the order of their acquisition), one 4-D NIfTI image\n"
            "(.nii or .nii.gz, NIfTI-1 or NIfTI-2) whose fourth dimension holds the eleven samples in\n"
            "acquisition order, or eleven 3-D NIfTI images in that order. It writes OUT/%1 with every voxel\n"
            "of the volume, slice after slice (the row coordinate of slice k, row j is k x rows + j),\n"
            "OUT/geometry.json with the scan's grid, the intensity scale and the mask, for "
            "relaxogram-export,\n"
            "with --dictionary OUT/%2 (and the description relaxogram-simulate wrote beside it), and with\n"
            "--b1 OUT/B1map.txt. OUT must be new or empty; on any error nothing is left in it.")
            .arg(QLatin1String(kPixelInput.fileName), QLatin1String(kDictionaryInput.fileName)));
    // The options must be declared before run below parses the arguments against them.
    usage(commandLine);
    return commandLine.run(app, [&] { run(commandLine); });
}
