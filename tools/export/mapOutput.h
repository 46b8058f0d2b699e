// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QImage>

#include <string>

// The directory the export writes into, open, and its path for messages.
// Every file in it is replaced whole (outputFiles.h): a link planted at a
// picture's or an image's name is replaced, never written through.
struct MapOutput {
    int directory = -1;
    std::string path;

    std::string pathOf(const std::string &name) const { return path + "/" + name; }
};

// Writes picture as the PNG file name of output.
bool savePicture(const QImage &picture, const MapOutput &output, const std::string &name, std::string &error);
