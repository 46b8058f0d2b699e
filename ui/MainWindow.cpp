#include "MainWindow.h"

#include "dataDirectory.h"
#include "recordLayout.h"
#include "ui_BlochWindow.h"
#include "windowMessages.h"

#include <QFileDialog>

#include <algorithm>
#include <climits>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags()),
      ui(new Ui_BlochWindow),
      chooseDirectory([this] { return askForDirectory(); })
{
    ui->setupUi(this);
    connect(ui->pushButtonSiemensData, &QAbstractButton::clicked, this,
            &MainWindow::onButtonPressedChooseSiemensData);
    connect(ui->pushButtonRelaxogram, &QAbstractButton::clicked, this,
            &MainWindow::onButtonPressedRelaxogram);
    connect(&blochObject, &bloch::progressAdvanced, this, &MainWindow::advanceProgressBar);
}

MainWindow::~MainWindow() { delete ui; }

void MainWindow::setDirectoryChooser(DirectoryChooser chooser)
{
    chooseDirectory = std::move(chooser);
}

QString MainWindow::askForDirectory()
{
    return QFileDialog::getExistingDirectory(this, tr("Open Directory"), "C:",
                                             QFileDialog::ShowDirsOnly);
}

void MainWindow::onButtonPressedChooseSiemensData()
{
    const QString chosen = chooseDirectory();
    // A cancelled dialog keeps the directory chosen before, so a later
    // computation never falls back to paths under the file system root.
    if (chosen.isEmpty())
        return;
    ui->labelSiemensData->setText(chosen);

    const DataDirectory files(ui->labelSiemensData->text().toStdString());
    QStringList unreadable;
    if (!loadPixelRecords(blochObject, files))
        unreadable << QString::fromStdString(files.dicomData);
    // The bar counts pixels; its value is left as it stands.
    const std::size_t pixels = blochObject.siemensDataSize();
    ui->progressBar->setMaximum(int(std::min<std::size_t>(pixels, INT_MAX)));
    if (!loadDictionary(blochObject, files))
        unreadable << QString::fromStdString(files.database);

    // The reader reports on the console, which a user started from a desktop
    // never sees.
    if (!unreadable.isEmpty())
        ui->labelInfo->setText(unreadableFilesMessage(unreadable));
}

void MainWindow::onButtonPressedRelaxogram()
{
    const std::string directory = ui->labelSiemensData->text().toStdString();
    const bool holdsData = blochObject.siemensDataSize() > 0
                           && blochObject.databaseData.size() >= kEntrySize;
    // Without a directory or data the map files would be created for nothing,
    // and with no directory they would land under the file system root.
    if (directory.empty() || !holdsData) {
        ui->labelInfo->setText(chooseDirectoryFirstMessage());
        return;
    }

    const DataDirectory files(directory);
    createMapFiles(directory);
    const MapsResult result = computeMaps(blochObject, files);
    ui->labelInfo->setText(result.ok() ? mapsCreatedMessage() : mapsFailedMessage(result.problem));
}

void MainWindow::advanceProgressBar() { ui->progressBar->setValue(ui->progressBar->value() + 1); }
