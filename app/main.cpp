// SPDX-License-Identifier: MPL-2.0
#include "app/consoleRun.h"
#include "app/headlessPlatform.h"
#include "app/helpOption.h"
#include "app/widgetModule.h"
#include "app/widgetModuleLoader.h"
#include "base/interruption.h"
#include "base/memoryBudget.h"
#include "match/matchMode.h"
#include "run/bloch.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace {

// What the command line asks a console run for.
struct ConsoleRequest {
    QString directory;
    MapsOptions options;
};

// Reads the command line; a parse error or --help ends the program here, as
// does an --m0 that names no way of matching (with status 1, as the parser
// ends on a bad option). Returns the request when the command line asks for
// a console run.
std::optional<ConsoleRequest> consoleRequest(const QCoreApplication &application)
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
    const QCommandLineOption m0Option("m0",
                                      "How M0 is matched: exact (each entry with the M0 it holds, the default) or "
                                      "fit (each entry scaled by the M0 that fits the pixel best, in closed form).",
                                      "exact|fit", matchModeName(MatchMode::Exact));
    const QCommandLineOption residualOption(
        "residual", QStringLiteral("Also write %1: each pixel's misfit over its energy.")
                        .arg(QString::fromUtf8(kResidualMap.fileName)));
    parser.addOption(m0Option);
    parser.addOption(residualOption);
    parser.process(application);
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    ConsoleRequest request;
    if (!matchModeNamed(parser.value(m0Option).toStdString(), request.options.mode)) {
        std::cerr << QCoreApplication::applicationName().toStdString() << ": The value of --m0 is exact or fit, not \""
                  << parser.value(m0Option).toStdString() << "\"." << std::endl;
        std::exit(1);
    }
    request.options.residual = parser.isSet(residualOption);
    if (parser.isSet(directoryOption)) {
        request.directory = parser.value(directoryOption);
        return request;
    }
    return std::nullopt;
}

int consoleRunOrShortage(const ConsoleRequest &request)
{
    bloch engine;
    engine.mapsOptions = request.options;
    try {
        return runConsole(request.directory, engine);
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
        if (const std::optional<ConsoleRequest> request = consoleRequest(application))
            return consoleRunOrShortage(*request);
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
    if (const std::optional<ConsoleRequest> request = consoleRequest(*application))
        return consoleRunOrShortage(*request);
    if (noDisplay) {
        std::cerr << "Error: there is no display to show the window on. Set DISPLAY, or run on "
                     "the console with --directory <directory>."
                  << std::endl;
        return 2;
    }
    return widgets->runWindowed(*application);
}
