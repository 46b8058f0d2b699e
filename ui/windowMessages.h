#pragma once

#include <QString>
#include <QStringList>

#include <string>

// The texts the main window shows in labelInfo. labelInfo renders rich text,
// so every text that carries a path or an engine message comes back escaped.

// Shown after a computation that wrote all five maps.
QString mapsCreatedMessage();

// Shown when the compute button is pressed before any usable data is loaded.
QString chooseDirectoryFirstMessage();

// Shown when one or both input files of a chosen directory could not be read.
QString unreadableFilesMessage(const QStringList &paths);

// Shown when the matcher refused the loaded numbers or could not write a map.
QString mapsFailedMessage(const std::string &problem);
