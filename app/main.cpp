#include "bloch.h"
#include "consoleRun.h"
#include "headlessPlatform.h"
#include "helpOption.h"
#include "interruption.h"
#include "memoryBudget.h"
#include "windowedRun.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>

#include <iostream>
#include <new>

int main(int argc, char *argv[])
{
    ignoreWriteFailureSignals();
    keepAllocatorWithinAddressLimit();
    const bool noDisplay = !useOffscreenPlatformForConsoleRun(argc, argv)
                           && useOffscreenPlatformWithoutDisplay();
    QApplication application(argc, argv);
    bloch engine;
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

    if (parser.isSet("directory")) {
        try {
            return runConsole(parser.value(directoryOption), engine);
        } catch (const std::bad_alloc &) {
            // The reader and the matcher handle their own shortage; this is
            // for whatever else runs out on the way.
            std::cout << std::endl;
            std::cerr << "Error: not enough memory to complete the run." << std::endl;
            return 2;
        }
    }

    if (noDisplay) {
        std::cerr << "Error: there is no display to show the window on. Set DISPLAY, or run on "
                     "the console with --directory <directory>."
                  << std::endl;
        return 2;
    }
    return runWindowed(application);
}
