// SPDX-License-Identifier: MPL-2.0
#include "ui/windowPlacement.h"

#include <algorithm>

// Shrinks the frame to the area, keeps its top level with the main window's where it can, then
// picks the side. QRect's right() is left + width - 1, hence the added ones.
QRect placeBeside(const QRect &mainFrame, const QRect &available, const QSize &frameSize, int gap)
{
    const int width = std::min(frameSize.width(), available.width());
    const int height = std::min(frameSize.height(), available.height());
    const int top = std::clamp(mainFrame.top(), available.top(), available.bottom() + 1 - height);
    // With the area ending at 1919, the main frame at 1199 and a gap of 8, 712 are free.
    const int roomRight = available.right() - mainFrame.right() - gap;
    const int roomLeft = mainFrame.left() - available.left() - gap;
    int left = 0;
    if (roomRight >= width)
        left = mainFrame.right() + 1 + gap;
    else if (roomLeft >= width)
        left = mainFrame.left() - gap - width;
    else if (roomRight >= roomLeft)
        left = available.right() + 1 - width;
    else
        left = available.left();
    return QRect(left, top, width, height);
}

bool wholeOn(const QRect &frame, const QRect &available) { return available.contains(frame); }
