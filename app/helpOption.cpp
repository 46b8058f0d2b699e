// SPDX-License-Identifier: MPL-2.0
#include "app/helpOption.h"

#include <QStringList>

// Adds a plain option to the parser and returns it, so that the caller can test it with isSet.
QCommandLineOption addClassicHelpOption(QCommandLineParser &parser)
{
    QStringList names;
#ifdef Q_OS_WIN
    names << "?";
#endif
    names << "h" << "help";
    QCommandLineOption help(names, QCommandLineParser::tr("Displays this help."));
    parser.addOption(help);
    return help;
}
