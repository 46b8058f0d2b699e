#include "app/consoleRun.h"
#include "app/headlessPlatform.h"
#include "app/helpOption.h"
#include "app/widgetModule.h"
#include "app/widgetModuleLoader.h"
#include "base/interruption.h"
#include "base/memoryBudget.h"
#include "run/bloch.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace {

// Reads the command line; a parse error or --help ends the program here.
// Returns the directory's value when the command line asks for a console run.
std::optional<QString> consoleDirectory(const QCoreApplication &application)
{
    QCoreApplication::setApplicationName("testing");
    QCoreApplication::setApplicationVersion("1.0");

    QCommandLineOption consoleOption("console");
    QCommandLineParser parser;
    parser.addOption(consoleOption);
    const QCommandLineOption helpOption = addClassicHelpOption(parser);
    QCommandLineOption directoryOption(QStringList{"dir", "directory"},
                                       "Directory to the files <directory>.", "directory",
                                       QString());
    parser.addOption(directoryOption);
    parser.process(application);
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(directoryOption))
        return parser.value(directoryOption);
    return std::nullopt;
}

int consoleRunOrShortage(const QString &directory)
{
    bloch engine;
    try {
        return runConsole(directory, engine);
    } catch (const std::bad_alloc &) {
        // The reader and the matcher handle their own shortage; this is
        // for whatever else runs out on the way.
        std::cout << std::endl;
        std::cerr << "Error: not enough memory to complete the run." << std::endl;
        return 2;
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    ignoreWriteFailureSignals();
    keepAllocatorWithinAddressLimit();
    // A console run uses neither widgets nor a window system: a core
    // application starts it without loading a platform, fonts or a display.
    if (isPlainConsoleRun(argc, argv)) {
        const QCoreApplication application(argc, argv);
        if (const std::optional<QString> directory = consoleDirectory(application))
            return consoleRunOrShortage(*directory);
    }

    // The widget application takes Qt's own options off the command line
    // before the parser sees it; it and the window come from the widget module.
    const bool noDisplay = !useOffscreenPlatformForConsoleRun(argc, argv)
                           && useOffscreenPlatformWithoutDisplay();
    std::string moduleError;
    const WidgetModule *widgets = loadWidgetModule(moduleError);
    if (!widgets) {
        std::cerr << "Error: cannot load the main window's library, " << moduleError
                  << ". A console run with --directory <directory> and none of Qt's own options "
                     "(such as -platform) does without it."
                  << std::endl;
        return 2;
    }
    const std::unique_ptr<QCoreApplication> application(widgets->makeApplication(argc, argv));
    if (const std::optional<QString> directory = consoleDirectory(*application))
        return consoleRunOrShortage(*directory);
    if (noDisplay) {
        std::cerr << "Error: there is no display to show the window on. Set DISPLAY, or run on "
                     "the console with --directory <directory>."
                  << std::endl;
        return 2;
    }
    return widgets->runWindowed(*application);
}
