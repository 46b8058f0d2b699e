#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

// Small file helpers for the tests' temporary directories.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
           && file.flush();
}

// A file that cannot be read gives a text no test expects, never an empty one.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline std::string utf8(const QString &s) { return s.toStdString(); }
