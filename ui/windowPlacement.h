// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QRect>
#include <QSize>

// Where the maps window goes: beside the main window's frame (to its right,
// else to its left) when it fits there on the available area of the main
// window's screen, else over the main window at the side with more room;
// always whole on the area, shrunk to it when larger. All rectangles are
// frames (decorations included).
QRect placeBeside(const QRect &mainFrame, const QRect &available, const QSize &frameSize, int gap = 8);

// Whether frame lies whole on the available area.
bool wholeOn(const QRect &frame, const QRect &available);
