// SPDX-License-Identifier: MPL-2.0
#include "export/bidsNaming.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cctype>

namespace {

// Checks a BIDS file name prefix and derives from it the folders, image names and units of a
// derivative dataset, beside the dataset's fixed texts. bidsNaming has to succeed first: it fills
// the BidsNaming that the folder and name functions read without checking it again. Maps are told
// apart by comparing base names with kMaps; T1, T2 and M0 take branches of their own, and any
// other map falls through to a desc- name and its own unit.
bool isT1(const MapInfo &map) { return std::string(map.baseName) == kMaps[T1Map].baseName; }
bool isT2(const MapInfo &map) { return std::string(map.baseName) == kMaps[T2Map].baseName; }
bool isM0(const MapInfo &map) { return std::string(map.baseName) == kMaps[M0Map].baseName; }

// The desc- label of a map BIDS has no suffix for.
std::string descLabel(const MapInfo &map)
{
    // Drops whatever is not a letter or digit, since a BIDS label may hold nothing else:
    // "Off-resonance" would become offresonance. bidsIgnoreText spells such names out, so a
    // changed title needs a matching change there.
    std::string label;
    // The casts are needed because isalnum and tolower are undefined for negative values, which a
    // plain char can hold for a non-ASCII byte.
    for (const char *c = map.title; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            label += char(std::tolower(static_cast<unsigned char>(*c)));
    return label;
}

}  // namespace

bool bidsNaming(const std::string &prefix, BidsNaming &naming, std::string &error)
{
    // Static, so the pattern is built once. Groups are read by position: 1 is the subject, 2 the
    // session with its underscore, 3 the session without it. A new group placed before these would
    // shift the captures taken below.
    static const QRegularExpression form(
        "^(sub-[A-Za-z0-9]+)(_(ses-[A-Za-z0-9]+))?(_acq-[A-Za-z0-9]+)?(_ce-[A-Za-z0-9]+)?(_rec-[A-Za-z0-9]+)?"
        "(_run-[0-9]+)?$");
    const QRegularExpressionMatch match = form.match(QString::fromStdString(prefix));
    if (!match.hasMatch()) {
        error = "--bids: \"" + prefix + "\" is not a BIDS file name prefix: sub-<label>, then as needed _ses-<label>, "
                "_acq-<label>, _ce-<label>, _rec-<label> and _run-<index> in this order, labels of letters and "
                "digits (sub-01_ses-1_acq-hybrid)";
        return false;
    }
    // naming is filled only after a match, so a failed call leaves it unchanged. A missing session
    // is captured as an empty string, which bidsAnatomyFolder takes to mean no session folder.
    naming.prefix = prefix;
    naming.subject = match.captured(1).toStdString();
    naming.session = match.captured(3).toStdString();
    return true;
}

std::string bidsAnatomyFolder(const BidsNaming &naming)
{
    // sub-01_ses-1 gives sub-01/ses-1/anat, and sub-01 alone gives sub-01/anat.
    return naming.subject + (naming.session.empty() ? "" : "/" + naming.session) + "/anat";
}

std::string bidsFigureFolder(const BidsNaming &naming) { return naming.subject + "/figures"; }

std::string bidsMapName(const BidsNaming &naming, const MapInfo &map)
{
    if (isT1(map) || isT2(map))
        return naming.prefix + "_" + map.baseName;
    if (isM0(map))
        return naming.prefix + "_M0map";
    return naming.prefix + "_desc-" + descLabel(map) + "_map";
}

// A T1 of 1200 ms becomes 1.2 s. This test and the one in bidsUnits must pick the same maps, or
// values and unit disagree.
double bidsUnitFactor(const MapInfo &map) { return isT1(map) || isT2(map) ? 1e-3 : 1.0; }

const char *bidsUnits(const MapInfo &map)
{
    if (isT1(map) || isT2(map))
        return "s";
    if (isM0(map))
        return "arbitrary";
    return *map.unit ? map.unit : "ratio";
}

QJsonObject bidsDatasetDescription(const std::string &version)
{
    QJsonObject generatedBy{{"Name", "relaxogram"},
                            {"Version", QString::fromStdString(version)},
                            {"Description", "Quantitative maps by matching every voxel's eleven samples against a "
                                            "dictionary of simulated signal curves"}};
    return QJsonObject{{"Name", "relaxogram maps"},
                       {"BIDSVersion", "1.8.0"},
                       {"DatasetType", "derivative"},
                       {"GeneratedBy", QJsonArray{generatedBy}}};
}

std::string bidsIgnoreText()
{
    return "# relaxogram's maps that BIDS has no suffix for, and the pictures of every map.\n"
           "*_desc-rozptyl_map.*\n"
           "*_desc-offresonance_map.*\n"
           "*_desc-residual_map.*\n"
           "figures/\n";
}

std::string bidsReadmeText()
{
    return "Quantitative MR maps made by relaxogram: every voxel's eleven samples matched against a dictionary of\n"
           "simulated signal curves. T1map and T2map are in seconds, M0map in the scan's units. The maps BIDS has\n"
           "no suffix for are desc-rozptyl (the width of the spread of precession frequencies in a voxel, Hz),\n"
           "desc-offresonance (Hz) and desc-residual (the best match's misfit over the voxel's energy); each\n"
           "image's JSON sidecar names the dictionary, the sequence and the files it was made from.\n";
}
