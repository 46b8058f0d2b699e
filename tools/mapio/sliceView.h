// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "mapio/volumeGeometry.h"

#include <QSize>

#include <cstddef>
#include <string>
#include <vector>

// How one slice of a scan's grid is put on a screen or a picture, as MR
// viewers show it: pixels with their physical aspect, any in-plane storage
// turned into the standard view (axial: anterior up; coronal and sagittal:
// superior up; the patient's left on the right of an axial or coronal slice
// in radiological convention, on the left in neurological; posterior on the
// right of a sagittal slice), and the letters of the four edges. The window
// and the export draw with these, so both show a scan the same way.

enum class ViewConvention { Radiological, Neurological };

// "radiological" or "neurological", for a picture's subtitle.
const char *conventionName(ViewConvention convention);

// The slice as stored (ny rows j of nx columns i, as the maps' rows hold a
// slice) and as shown: first transposed when the stored columns run up the
// screen, then flipped. Shown rows go down the screen, shown columns across.
struct SliceView {
    int storedRows = 1;
    int storedColumns = 1;
    bool transposed = false;   // a shown row runs along a stored column (j), a shown column along a row (i)
    bool flipRows = false;     // the last shown row of the unflipped slice is at the top
    bool flipColumns = false;  // its last shown column is at the left
    double pixelWidth = 1.0;   // mm across the screen of one shown pixel
    double pixelHeight = 1.0;  // mm down the screen
    // The patient's side at each edge (R, L, A, P, S, I); empty without geometry.
    std::string left, right, top, bottom;

    int shownRows() const { return transposed ? storedColumns : storedRows; }
    int shownColumns() const { return transposed ? storedRows : storedColumns; }
    // The stored pixel (row j, column i) drawn at a shown pixel, and back.
    void storedAt(int shownRow, int shownColumn, int &storedRow, int &storedColumn) const;
    void shownAt(int storedRow, int storedColumn, int &shownRow, int &shownColumn) const;
    // The shown slice's extent in mm (width, height).
    double shownWidth() const { return shownColumns() * pixelWidth; }
    double shownHeight() const { return shownRows() * pixelHeight; }
};

// A map without geometry: shown as stored, square pixels, no letters.
SliceView plainSliceView(int rows, int columns);

// The view of the grid's slices, from its voxel-to-world matrix (the sform
// when it has a code, else the qform). The in-plane axes are the two that the
// slice normal (the third axis) leaves; which one goes across is chosen by
// how closely each follows the screen's directions, so an oblique slice keeps
// the nearest standard view.
SliceView sliceView(const VolumeGeometry &grid, ViewConvention convention = ViewConvention::Radiological);

// The letter of a direction in world (RAS) coordinates: that of its largest
// component, R or L, A or P, S or I.
char directionLetter(const double direction[3]);

// The stored slice's values (storedRows x storedColumns, row by row) in
// shown order (shownRows x shownColumns, row by row).
std::vector<double> shownValues(const std::vector<double> &stored, const SliceView &view);

// The size in picture pixels of the shown slice with its physical aspect,
// its longer side longerSide pixels (the other at least one).
QSize shownPictureSize(const SliceView &view, int longerSide);
