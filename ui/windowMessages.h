// SPDX-License-Identifier: MPL-2.0
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <string>

// The texts the main window shows in labelInfo and in its status bar. Both
// show plain text, so paths and engine messages appear as they are written.

// Shown after a computation that wrote all five maps.
QString mapsCreatedMessage();

// The same, followed by the engine's doubt about the maps (the data off the
// dictionary's scale or sequence), when it has one.
QString mapsCreatedMessage(const std::string &warning);

// Shown when the compute button is pressed before any usable data is loaded.
QString chooseDirectoryFirstMessage();

// Shown after a choice whose two files were read and can make maps.
QString directoryLoadedMessage(int columns, int rows, std::size_t entries);

// Shown when one or both input files of a chosen directory could not be read.
// engineErrors are the reader's own error lines ("Error: cannot open ..."); the
// paths are named when there are none.
QString unreadableFilesMessage(const QStringList &paths, const std::string &engineErrors);

// Shown when the files were read but hold nothing the matcher can use.
QString noMapsPossibleMessage(const std::string &problem);

// Shown while the matcher runs.
QString computingMessage();

// Shown once Cancel was asked for, until the run has stopped.
QString cancellingMessage();

// Shown while a chosen directory's files are read.
QString loadingMessage();

// Shown once Cancel was asked for during the reading, until it has stopped.
QString cancellingLoadMessage();

// Shown when the reading was cancelled.
QString loadCancelledMessage();

// Shown when the matcher refused the loaded numbers, could not write a map or
// was cancelled: the engine's own words.
QString mapsFailedMessage(const std::string &problem);

// The About box: program name, version, what it does.
QString aboutText(const QString &version);

// The first sentence of text, for the status bar: up to the first full
// stop, question or exclamation mark that a blank or the end follows.
QString firstSentence(const QString &text);

// text as a tool tip that shows it as written, even when it looks like markup.
QString plainToolTip(const QString &text);
