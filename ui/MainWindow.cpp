#include "MainWindow.h"

#include "consoleCopy.h"
#include "dataDirectory.h"
#include "mapGeometry.h"
#include "mapSet.h"
#include "mapWriting.h"
#include "mapsWindow.h"
#include "vocabulary.h"
#include "ui_BlochWindow.h"
#include "windowMessages.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <iostream>
#include <new>

namespace {

// The application name is the program's own, "testing"; the organisation is
// named so that the settings file has a place of its own.
const char kOrganisation[] = "Relaxogram";
const char kApplication[] = "testing";
const char kLastDirectoryKey[] = "lastDirectory";

// The one local directory among the dropped items, or an empty string.
QString droppedDirectory(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return QString();
    const QUrl url = data->urls().front();
    if (!url.isLocalFile())
        return QString();
    const QString path = QDir::cleanPath(url.toLocalFile());
    return QFileInfo(path).isDir() ? path : QString();
}

}  // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags()),
      ui(new Ui_BlochWindow),
      chooseDirectory([this](const QString &start) { return askForDirectory(start); })
{
    ui->setupUi(this);
    connect(ui->pushButtonSiemensData, &QAbstractButton::clicked, this,
            &MainWindow::onButtonPressedChooseSiemensData);
    connect(ui->pushButtonRelaxogram, &QAbstractButton::clicked, this,
            &MainWindow::onButtonPressedRelaxogram);
    // Emitted on the worker thread during a run: queued, and so delivered in order.
    connect(&blochObject, &bloch::progressAdvanced, this, &MainWindow::advanceProgressBar);

    connect(ui->pushButtonCancel, &QAbstractButton::clicked, this, &MainWindow::cancelComputation);
    connect(ui->pushButtonShowMaps, &QAbstractButton::clicked, this, &MainWindow::showMaps);
    connect(ui->actionChooseDirectory, &QAction::triggered, this,
            &MainWindow::onButtonPressedChooseSiemensData);
    connect(ui->actionCompute, &QAction::triggered, this, &MainWindow::onButtonPressedRelaxogram);
    connect(ui->actionCancel, &QAction::triggered, this, &MainWindow::cancelComputation);
    connect(ui->actionShowMaps, &QAction::triggered, this, &MainWindow::showMaps);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::showAbout);
    connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(&computation, &QFutureWatcher<MapsResult>::finished, this,
            &MainWindow::computationFinished);
    // The shortcuts work while the menu is closed as well.
    addActions(ui->menuRelaxogram->actions());

    ui->pushButtonCancel->hide();
    setAcceptDrops(true);
}

MainWindow::~MainWindow()
{
    // The worker uses the engine and the window: it ends before they do.
    if (computing) {
        blochObject.requestCancel();
        computation.waitForFinished();
    }
    delete ui;
}

void MainWindow::setDirectoryChooser(DirectoryChooser chooser)
{
    chooseDirectory = std::move(chooser);
}

QString MainWindow::chooserStartDirectory() const
{
    const QSettings settings(kOrganisation, kApplication);
    const QString last = settings.value(kLastDirectoryKey).toString();
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

QString MainWindow::askForDirectory(const QString &startDirectory)
{
    return QFileDialog::getExistingDirectory(this, tr("Open Directory"), startDirectory,
                                             QFileDialog::ShowDirsOnly);
}

void MainWindow::onButtonPressedChooseSiemensData()
{
    if (computing)
        return;
    const QString chosen = chooseDirectory(chooserStartDirectory());
    // A cancelled dialog keeps what was loaded before.
    if (chosen.isEmpty())
        return;
    loadDirectory(chosen);
}

void MainWindow::forgetLoadedData()
{
    // Swapped out rather than cleared, so the memory of a large scan goes back.
    NumberSequence().swap(blochObject.siemensData);
    NumberSequence().swap(blochObject.databaseData);
    loadedDirectory.clear();
    loadedRows = 0;
    // Idle, not busy: a bar without a range would animate as if at work.
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
}

void MainWindow::loadDirectory(const QString &directory)
{
    QSettings(kOrganisation, kApplication).setValue(kLastDirectoryKey, directory);
    ui->labelSiemensData->setText(directory);
    ui->labelSiemensData->setToolTip(plainToolTip(directory));

    // A choice replaces what was held: the engine ends up with exactly this
    // directory's numbers, or with none.
    forgetLoadedData();
    const DataDirectory files(directory.toStdString());
    bool read = true;
    std::string engineErrors;
    {
        const ConsoleCopy errors(std::cerr);
        read = loadPixelRecords(blochObject, files) && read;
        read = dictionary.load(blochObject, files) && read;
        engineErrors = errors.text();
    }
    if (!read) {
        forgetLoadedData();
        showOutcome(unreadableFilesMessage(
            {QString::fromStdString(files.dicomData), QString::fromStdString(files.database)},
            engineErrors));
        return;
    }
    const MapGeometry geometry = mapGeometry(dictionary.numbers(), blochObject.siemensData,
                                             blochObject.databaseSources, blochObject.siemensSources);
    if (!geometry.valid) {
        forgetLoadedData();
        showOutcome(noMapsPossibleMessage(geometry.problem));
        return;
    }

    loadedDirectory = directory;
    loadedRows = geometry.rows;
    // The bar counts the pixels a run matches, so a finished run fills it.
    ui->progressBar->setRange(0, geometry.columns * geometry.rows);
    ui->progressBar->setValue(0);
    showOutcome(directoryLoadedMessage(geometry.columns, geometry.rows,
                                       dictionary.numbers() / kEntrySize));
}

void MainWindow::onButtonPressedRelaxogram()
{
    // No click or shortcut made during a run starts another.
    if (computing)
        return;
    // Without data the map files would be created for nothing, and with no
    // directory they would land under the file system root.
    if (loadedDirectory.isEmpty()) {
        showOutcome(chooseDirectoryFirstMessage());
        return;
    }

    const std::string directory = loadedDirectory.toStdString();
    ui->progressBar->setValue(0);
    blochObject.clearCancelRequest();
    setComputing(true);
    showOutcome(computingMessage());
    computation.setFuture(QtConcurrent::run([this, directory]() -> MapsResult {
        try {
            createMapFiles(directory);
            return dictionary.compute(blochObject, DataDirectory(directory));
        } catch (const std::bad_alloc &) {
            const std::string problem = "No map was changed: there is not enough memory to "
                                        "complete the run.";
            std::cerr << "Error: " << problem << std::endl;
            return {MapsResult::Status::OutOfMemory, problem};
        }
    }));
}

void MainWindow::advanceProgressBar() { ui->progressBar->setValue(ui->progressBar->value() + 1); }

void MainWindow::cancelComputation()
{
    if (!computing)
        return;
    blochObject.requestCancel();
    ui->pushButtonCancel->setEnabled(false);
    ui->actionCancel->setEnabled(false);
    showOutcome(cancellingMessage());
}

void MainWindow::computationFinished()
{
    // Every progress signal of the run was posted before the run's end, so
    // the bar has counted them all by now.
    const MapsResult result = computation.result();
    setComputing(false);
    if (result.ok()) {
        mapsDirectory = loadedDirectory;
        mapsRows = loadedRows;
        showOutcome(mapsCreatedMessage(result.warning));
    } else {
        showOutcome(mapsFailedMessage(result.problem));
    }
    ui->pushButtonShowMaps->setEnabled(!mapsDirectory.isEmpty());
    ui->actionShowMaps->setEnabled(!mapsDirectory.isEmpty());
    if (closeWhenStopped) {
        close();
        return;
    }
    if (result.ok())
        showMaps();
}

void MainWindow::showMaps()
{
    if (computing || mapsDirectory.isEmpty())
        return;
    // A run cut off while it wrote the maps (another process, killed) is
    // rolled back first, as the next run would do: no map then holds part
    // of a run. The last rows of each file are the ones that run appended.
    const std::string unsettled = rollBackBeforeReading(mapsDirectory.toStdString());
    const MapSet set = unsettled.empty() ? readMapSet(mapsDirectory.toStdString(), mapsRows) : MapSet();
    if (!unsettled.empty() || !set.ok) {
        showOutcome(QStringLiteral("The maps cannot be shown: %1.")
                        .arg(QString::fromStdString(unsettled.empty() ? set.error : unsettled)));
        return;
    }
    const bool first = !maps;
    if (first)
        maps = new MapsWindow(this);
    maps->showMapSet(set, mapsDirectory);
    if (first)
        maps->move(frameGeometry().topRight() + QPoint(8, 0));
    maps->show();
    maps->raise();
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, tr("About Relaxogram"), aboutText(QCoreApplication::applicationVersion()));
}

void MainWindow::showOutcome(const QString &text)
{
    ui->labelInfo->setText(text);
    ui->labelInfo->setToolTip(plainToolTip(text));
    statusBar()->showMessage(text);
}

void MainWindow::setComputing(bool on)
{
    computing = on;
    for (QWidget *control : {static_cast<QWidget *>(ui->pushButtonSiemensData),
                             static_cast<QWidget *>(ui->pushButtonRelaxogram)})
        control->setEnabled(!on);
    ui->actionChooseDirectory->setEnabled(!on);
    ui->actionCompute->setEnabled(!on);
    ui->pushButtonCancel->setVisible(on);
    ui->pushButtonCancel->setEnabled(on);
    ui->actionCancel->setEnabled(on);
    ui->pushButtonShowMaps->setEnabled(!on && !mapsDirectory.isEmpty());
    ui->actionShowMaps->setEnabled(!on && !mapsDirectory.isEmpty());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing during a run cancels it; the window goes once the run has stopped.
    if (computing) {
        closeWhenStopped = true;
        cancelComputation();
        event->ignore();
        return;
    }
    if (maps)
        maps->close();
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!computing && !droppedDirectory(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QString directory = droppedDirectory(event->mimeData());
    if (computing || directory.isEmpty())
        return;
    event->acceptProposedAction();
    loadDirectory(directory);
}
