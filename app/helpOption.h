// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

// The help option as the parser of the Qt 5.12 series declares it: -h, --help
// (and -? on Windows) with the text "Displays this help.". Later series add
// --help-all and reword the text; the program's help stays as it was.
QCommandLineOption addClassicHelpOption(QCommandLineParser &parser);
