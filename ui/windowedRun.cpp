/*
 * The window is a local, so it lives until exec returns.
 */
#include "windowedRun.h"

#include "MainWindow.h"

#include <QApplication>

int runWindowed(QApplication &application)
{
    MainWindow window(nullptr);
    window.show();
    return application.exec();
}
