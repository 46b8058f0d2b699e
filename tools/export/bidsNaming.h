// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "base/vocabulary.h"

#include <QJsonObject>

#include <string>

// The maps as a BIDS derivative dataset: T1, T2 and M0 under BIDS's own
// suffixes (PREFIX_T1map, PREFIX_T2map, PREFIX_M0map) in sub-<label>/anat/ (or
// sub-<label>/ses-<label>/anat/), T1 and T2 in seconds as BIDS has them; the
// maps BIDS has no suffix for (rozptyl, off-resonance, the residual) as
// PREFIX_desc-<name>_map, and the pictures in sub-<label>/figures/, both
// listed in the dataset's .bidsignore.
struct BidsNaming {
    std::string prefix;      // sub-<label>[_ses-<label>][_acq-<label>][_ce-<label>][_rec-<label>][_run-<index>]
    std::string subject;     // sub-<label>
    std::string session;     // ses-<label>, or empty
};

// The naming of prefix, or false with error saying what a prefix must be.
bool bidsNaming(const std::string &prefix, BidsNaming &naming, std::string &error);

// The folder of the maps' images, and of the pictures, inside the dataset.
std::string bidsAnatomyFolder(const BidsNaming &naming);
std::string bidsFigureFolder(const BidsNaming &naming);

// The file name (no folder, no extension) of the map's image: PREFIX_T1map,
// PREFIX_desc-rozptyl_map, ...
std::string bidsMapName(const BidsNaming &naming, const MapInfo &map);

// The factor from the map's values to BIDS's units (ms to s for T1 and T2),
// and those units.
double bidsUnitFactor(const MapInfo &map);
const char *bidsUnits(const MapInfo &map);

// dataset_description.json of the derivative dataset, for relaxogram of the
// version given; .bidsignore and README.
QJsonObject bidsDatasetDescription(const std::string &version);
std::string bidsIgnoreText();
std::string bidsReadmeText();
