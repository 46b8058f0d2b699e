// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QByteArray>
#include <QJsonDocument>

#include <cstddef>
#include <string>

// The one rule by which every tool reads JSON (sequence files, sidecars,
// geometry.json): a regular file of at most 16 MB, opened without blocking
// (inputFile.h), parsed by Qt, and refused when an object gives one key
// twice: Qt would keep the last value without a word, where a misspelt or
// repeated key must be named as an unknown one is.

constexpr std::size_t kLargestJsonInput = std::size_t(16) << 20;

// A JSON text as parsed.
struct JsonText {
    QJsonDocument document;
    bool valid = false;   // JSON at all; false: problem is Qt's reason and where
    std::string problem;  // empty when usable, else what is wrong
};

// Parses text; a valid text whose objects repeat a key is valid but has a
// problem naming the key and its line.
JsonText parseJsonText(const QByteArray &text);

// Reads the JSON file name in directory (AT_FDCWD for a path of the user's;
// with followLinks false a symbolic link is refused) into text. False with
// error naming shownPath.
bool readJsonInput(int directory, const std::string &name, const std::string &shownPath, bool followLinks,
                   QByteArray &text, std::string &error);
// The same for a path the user gave.
bool readJsonInput(const std::string &path, QByteArray &text, std::string &error);
