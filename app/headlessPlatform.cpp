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

bool asksForConsoleRun(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (std::strcmp(word, "--") == 0)
            return false;
        for (const char *name : {"--dir", "--directory"}) {
            const std::size_t n = std::strlen(name);
            if (std::strncmp(word, name, n) == 0 && (word[n] == '\0' || word[n] == '='))
                return true;
        }
    }
    return false;
}
