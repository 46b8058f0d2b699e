// SPDX-License-Identifier: MPL-2.0
#include "toolkit/jsonInput.h"

#include "toolkit/inputFile.h"

#include <QJsonArray>
#include <QJsonParseError>
#include <QSet>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

// The string token that starts at the quote `begin` and ends at the quote
// before `end`, decoded as Qt decodes it.
QString stringToken(const char *begin, const char *end, bool escaped)
{
    // Without a backslash the bytes between the quotes are the key itself; the 2 taken off is the
    // pair of quotes, so a token of 4 bytes gives 2.
    if (!escaped)
        return QString::fromUtf8(begin + 1, int(end - begin - 2));
    const QByteArray wrapped = "[" + QByteArray(begin, int(end - begin)) + "]";
    return QJsonDocument::fromJson(wrapped).array().at(0).toString();
}

// The first key that an object of the valid JSON text gives twice, and its
// line; no key when none is.
struct Repeated {
    QString key;
    // Lines count from 1, so 0 stands for no repeated key.
    int line = 0;
};

// Walks the bytes once with a stack of open objects and arrays. It checks no syntax itself, so the
// text must already have passed Qt's parser.
Repeated firstRepeatedKey(const QByteArray &text)
{
    struct Level {
        bool object;
        // True after an opening brace or a comma and false after a colon, which tells a key from a
        // string value.
        bool expectKey;
        // Each object has its own set, so {"a":{"a":1}} repeats nothing.
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    int line = 1;
    const char *p = text.constData(), *const end = p + text.size();
    while (p < end) {
        const char c = *p;
        if (c == '\n') {
            ++line;
        } else if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
        } else if (c == ',' || c == ':') {
            if (!levels.empty() && levels.back().object)
                levels.back().expectKey = c == ',';
        } else if (c == '"') {
            // A valid string holds no raw line feed; a backslash escapes the next byte.
            const char *begin = p++;
            bool escaped = false;
            for (; p < end && *p != '"'; ++p)
                if (*p == '\\') {
                    // Stepping over the escaped byte keeps \" from ending the string early.
                    escaped = true;
                    ++p;
                }
            if (!levels.empty() && levels.back().object && levels.back().expectKey) {
                // p is on the closing quote, so p + 1 is the end of the token. In {"a":1,"a":2}
                // the second "a" is found in the set and returned.
                const QString key = stringToken(begin, p + 1, escaped);
                if (levels.back().keys.contains(key))
                    return {key, line};
                levels.back().keys.insert(key);
            }
        }
        // After a string this also passes its closing quote, which would otherwise open a new
        // string.
        ++p;
    }
    return {};
}

}  // namespace

JsonText parseJsonText(const QByteArray &text)
{
    JsonText parsed;
    QJsonParseError error;
    parsed.document = QJsonDocument::fromJson(text, &error);
    // A failed parse leaves a null document; the return here keeps the scan below to valid text.
    if (parsed.document.isNull()) {
        parsed.problem = error.errorString().toStdString() + " at character " + std::to_string(error.offset);
        return parsed;
    }
    parsed.valid = true;
    const Repeated repeated = firstRepeatedKey(text);
    if (repeated.line > 0)
        parsed.problem = "the key \"" + repeated.key.toStdString() + "\" is given twice in one object (line " +
                         std::to_string(repeated.line) + ")";
    return parsed;
}

bool readJsonInput(int directory, const std::string &name, const std::string &shownPath, bool followLinks,
                   QByteArray &text, std::string &error)
{
    const int fd = openInputFile(directory, name, shownPath, followLinks, error);
    if (fd < 0)
        return false;
    // The descriptor is closed whether or not the read succeeded, so the result is kept first.
    const bool read = readInputText(fd, kLargestJsonInput, shownPath, text, error);
    ::close(fd);
    return read;
}

bool readJsonInput(const std::string &path, QByteArray &text, std::string &error)
{
    // A relative path starts at the working directory, and links are followed because the user
    // chose the path.
    return readJsonInput(AT_FDCWD, path, path, true, text, error);
}
