// SPDX-License-Identifier: MPL-2.0
// Renders the main window after a finished computation on a copy of a data
// directory and saves the picture, for the README.
//   grabMainWindow <data directory> <picture.png>
#include "base/vocabulary.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>

#include <iostream>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "Usage: grabMainWindow <data directory> <picture.png>" << std::endl;
        return 1;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString picture = QString::fromLocal8Bit(argv[2]);

    // The maps go into a copy, so the data directory stays as it is.
    QTemporaryDir scratch;
    const QString directory = scratch.path() + "/" + QDir(source).dirName();
    if (!scratch.isValid() || !QDir().mkpath(directory))
        return 2;
    for (const char *name : {kPixelInput.fileName, kDictionaryInput.fileName})
        if (!QFile::copy(source + "/" + name, directory + "/" + name)) {
            std::cerr << "Cannot copy " << name << " from " << argv[1] << std::endl;
            return 2;
        }

    MainWindow window;
    window.setDirectoryChooser([&](const QString &) { return directory; });
    window.show();
    window.findChild<QPushButton *>("pushButtonSiemensData")->click();
    window.findChild<QPushButton *>("pushButtonRelaxogram")->click();
    // The run goes on on a worker thread; its progress arrives as events.
    while (window.isComputing())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();

    if (!window.grab().save(picture)) {
        std::cerr << "Cannot save " << argv[2] << std::endl;
        return 2;
    }
    return 0;
}
