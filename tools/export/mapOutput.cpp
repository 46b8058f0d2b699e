// SPDX-License-Identifier: MPL-2.0
#include "export/mapOutput.h"

#include "toolkit/outputFiles.h"

#include <QBuffer>

// Encodes the picture as PNG entirely in memory and only then hands the bytes to replaceFileWhole,
// so a failed encoding sets error and returns false before the output directory is touched.
bool savePicture(const QImage &picture, const MapOutput &output, const std::string &name, std::string &error)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        error = "cannot write " + output.pathOf(name) + ": the picture could not be encoded";
        return false;
    }
    return replaceFileWhole(output.directory, name, output.pathOf(name), png.constData(), std::size_t(png.size()),
                            error);
}
