// SPDX-License-Identifier: MPL-2.0
#include "import/dictionaryDescription.h"

#include "base/fileDescriptor.h"
#include "toolkit/inputFile.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A description is a few lines; anything far larger is no description.
constexpr std::size_t kLargestDescription = std::size_t(1) << 20;

}  // namespace

std::string dictionaryDescriptionPath(const std::string &dictionaryPath)
{
    std::string stem = dictionaryPath;
    const std::size_t slash = stem.rfind('/');
    const std::string name = slash == std::string::npos ? stem : stem.substr(slash + 1);
    // Looks at the file name alone, so that a name which is just ".txt" is kept whole: dir/.txt
    // gives dir/.txtInfo.txt.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
        stem.resize(stem.size() - 4);
    return stem + "Info.txt";
}

bool readDictionaryDescription(const std::string &dictionaryPath, std::size_t entries,
                               std::optional<DictionaryInfo> &info, std::string &text, std::string &error)
{
    // Emptied first and filled only after every check, so a failure or a missing description
    // leaves no old one behind; text keeps its former content in both cases.
    info.reset();
    const std::string path = dictionaryDescriptionPath(dictionaryPath);
    struct stat status {};
    // lstat looks at the link itself: a symbolic link that points nowhere counts as present and
    // goes on to be opened, instead of passing as no description.
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT)
        return true;
    const FileDescriptor file(openInputFile(AT_FDCWD, path, path, true, error));
    QByteArray bytes;
    if (file.get() < 0 || !readInputText(file.get(), kLargestDescription, path, bytes, error)) {
        error = "--dictionary: its description " + error;
        return false;
    }
    struct stat dictionary {};
    // stat follows a symbolic link, so the size compared is that of the dictionary file itself.
    if (::stat(dictionaryPath.c_str(), &dictionary) != 0) {
        error = "--dictionary: cannot read " + dictionaryPath + ": " + std::strerror(errno);
        return false;
    }
    DictionaryInfo read;
    std::string why;
    // Size and entry count are compared only once the text has parsed; why comes from whichever
    // step failed.
    if (!parseDictionaryInfo(bytes.toStdString(), read, why)
        || !dictionaryInfoFits(read, std::uint64_t(dictionary.st_size), entries, why)) {
        error = "--dictionary: " + path + ", the description beside " + dictionaryPath + ": " + why
                + "; simulate the dictionary again, or remove the description";
        return false;
    }
    info = std::move(read);
    text = bytes.toStdString();
    return true;
}
