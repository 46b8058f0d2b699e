// SPDX-License-Identifier: MPL-2.0
#include "app/headlessPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <initializer_list>

// Chooses Qt's platform from the environment and the raw argument words. Both functions that set
// QT_QPA_PLATFORM must run before the application object exists, since Qt reads the variable while
// constructing it. The two that look at the command line share valueWord, which tells a bare
// option from one joined to its value. They only sort runs by kind; wrong values are left for the
// parser to report.
bool useOffscreenPlatformWithoutDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return true;
    }
#endif
    return false;
}

namespace {

enum class DirectoryWord { No, ValueFollows, ValueJoined };

// One of the names, alone (its value is the next word) or with "=value".
DirectoryWord valueWord(const char *word, std::initializer_list<const char *> names)
{
    // Trying "--dir" first does not swallow "--directory": the prefix matches, but the next
    // character is 'e', neither the end nor '=', so the loop moves on.
    for (const char *name : names) {
        const std::size_t n = std::strlen(name);
        if (std::strncmp(word, name, n) == 0 && (word[n] == '\0' || word[n] == '='))
            return word[n] == '\0' ? DirectoryWord::ValueFollows : DirectoryWord::ValueJoined;
    }
    return DirectoryWord::No;
}

// "--dir" or "--directory".
DirectoryWord directoryWord(const char *word) { return valueWord(word, {"--dir", "--directory"}); }

}  // namespace

bool useOffscreenPlatformForConsoleRun(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (directoryWord(argv[i]) != DirectoryWord::No) {
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
            return true;
        }
    }
    return false;
}

bool isPlainConsoleRun(int argc, char *argv[])
{
    bool directory = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        // A lone "-" counts as positional too.
        if (word[0] != '-' || word[1] == '\0')
            continue;  // a positional word
        // The scan goes on after "--": an unknown dashed word still gives false, but a directory
        // option no longer counts.
        if (std::strcmp(word, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (std::strcmp(word, "--console") == 0 || std::strcmp(word, "--help") == 0
            || std::strcmp(word, "-h") == 0 || std::strcmp(word, "--residual") == 0)
            continue;
        const DirectoryWord directoryKind = directoryWord(word);
        const DirectoryWord kind = directoryKind != DirectoryWord::No ? directoryKind : valueWord(word, {"--m0"});
        if (kind == DirectoryWord::No)
            return false;
        directory = directory || (!optionsEnded && directoryKind != DirectoryWord::No);
        // A separate value that starts with a dash might be one of Qt's options.
        if (kind == DirectoryWord::ValueFollows && !optionsEnded && i + 1 < argc) {
            // With "--dir -style" the second word could be meant for Qt, so the run is not plain.
            if (argv[i + 1][0] == '-')
                return false;
            ++i;
        }
    }
    // "--m0 fit" without a directory gives false.
    return directory;
}
