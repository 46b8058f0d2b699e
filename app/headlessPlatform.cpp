#include "headlessPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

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

bool useOffscreenPlatformForConsoleRun(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (std::strcmp(word, "--") == 0)
            return false;
        for (const char *name : {"--dir", "--directory"}) {
            const std::size_t n = std::strlen(name);
            if (std::strncmp(word, name, n) == 0 && (word[n] == '\0' || word[n] == '=')) {
                qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
                return true;
            }
        }
    }
    return false;
}

bool isPlainConsoleRun(int argc, char *argv[])
{
    bool directory = false, optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (word[0] != '-' || word[1] == '\0')
            continue;  // a positional word
        if (std::strcmp(word, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (std::strcmp(word, "--console") == 0 || std::strcmp(word, "--help") == 0
            || std::strcmp(word, "-h") == 0)
            continue;
        bool own = false;
        for (const char *name : {"--dir", "--directory"}) {
            const std::size_t n = std::strlen(name);
            if (std::strncmp(word, name, n) != 0 || (word[n] != '\0' && word[n] != '='))
                continue;
            own = true;
            directory = directory || !optionsEnded;
            // A separate value that starts with a dash might be one of Qt's options.
            if (word[n] == '\0' && !optionsEnded && i + 1 < argc) {
                if (argv[i + 1][0] == '-')
                    return false;
                ++i;
            }
        }
        if (!own)
            return false;
    }
    return directory;
}
