// SPDX-License-Identifier: MPL-2.0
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

#include <sys/stat.h>

// What a file outside a data directory must keep through a run: its bytes,
// its identity and its times (a change of content or of links shows in them).
struct FileSnapshot {
    QByteArray bytes;
    bool exists = false;
    ino_t inode = 0;
    timespec modified{}, changed{};

    bool operator==(const FileSnapshot &o) const
    {
        return exists == o.exists && bytes == o.bytes && inode == o.inode
               && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
               && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileSnapshot &o) const { return !(*this == o); }
};

inline FileSnapshot snapshotOf(const QString &path)
{
    FileSnapshot s;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return s;
    s.exists = true;
    s.inode = info.st_ino;
    s.modified = info.st_mtim;
    s.changed = info.st_ctim;
    s.bytes = readFile(path);
    return s;
}
