#include "windowedRun.h"

#include <QApplication>
#include <QMainWindow>

int runWindowed(QApplication &application)
{
    QMainWindow window(nullptr);
    window.show();
    return application.exec();
}
