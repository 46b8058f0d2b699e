// SPDX-License-Identifier: MPL-2.0
#include "ui/windowedRun.h"

#include "ui/MainWindow.h"

#include <QApplication>

// The window lives on this stack frame until the event loop ends.
int runWindowed(QApplication &application)
{
    MainWindow window(nullptr);
    window.show();
    return application.exec();
}
