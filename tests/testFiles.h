#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

// Small file helpers for the tests' temporary directories.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline std::string utf8(const QString &s) { return s.toStdString(); }
