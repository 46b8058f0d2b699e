// SPDX-License-Identifier: MPL-2.0
// The widget module's entry point (widgetModule.h).
#include "app/widgetModule.h"

#include "ui/windowedRun.h"

#include <QApplication>

namespace {

// Gives the program a table of two functions, one making a QApplication and one running the window
// on it, through a single exported function with C linkage.
QCoreApplication *makeApplication(int &argc, char **argv) { return new QApplication(argc, argv); }

int runWindowedOn(QCoreApplication &application)
{
    return runWindowed(static_cast<QApplication &>(application));
}

const WidgetModule kModule{makeApplication, runWindowedOn};

}  // namespace

extern "C" Q_DECL_EXPORT const WidgetModule *relaxogramWidgetModule() { return &kModule; }
