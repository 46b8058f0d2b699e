// SPDX-License-Identifier: MPL-2.0
#include "ui/MainWindow.h"

#include "base/vocabulary.h"
#include "maps/mapGeometry.h"
#include "maps/mapWriting.h"
#include "run/directorySteps.h"
#include "ui/mapsWindow.h"
#include "ui/shownMaps.h"
#include "ui/windowMessages.h"
#include "ui/windowPlacement.h"
#include "ui_BlochWindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <new>

namespace {

// The application name is the program's own, "testing"; the organisation is
// named so that the settings file has a place of its own.
const char kOrganisation[] = "Relaxogram";
const char kApplication[] = "testing";
const char kLastDirectoryKey[] = "lastDirectory";
// The match's choice, as relaxogram --m0 names it, and --residual.
const char kM0Key[] = "m0";
const char kResidualKey[] = "residual";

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

// What reading a chosen directory gave, on the worker thread.
struct Loading {
    bool read = false;
    std::string engineErrors;  // the reader's error lines
    MapGeometry geometry;
    bool mapsExist = false;    // all five maps are there, from an earlier run
};

bool mapsExistIn(const std::string &directory)
{
    for (const std::string &path : mapPathsIn(directory).paths) {
        const QFileInfo file(QString::fromStdString(path));
        if (!file.isFile() || file.size() == 0)
            return false;
    }
    return true;
}

// The margins the window manager put around a window; none before it has
// framed it.
QMargins frameMargins(const QWidget *window)
{
    const QRect frame = window->frameGeometry(), inside = window->geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                    frame.bottom() - inside.bottom());
}

}  // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags()),
      ui(new Ui_BlochWindow),
      chooseDirectory([this](const QString &start) { return askForDirectory(start); })
{
    ui->setupUi(this);
    blochObject.messages = &messages;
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
    addMatchActions();
    // The shortcuts work while the menu is closed as well.
    addActions(ui->menuRelaxogram->actions());

    // The result wraps in the space from its place down to the window's
    // bottom, and scrolls when it is longer still.
    resultArea = new QScrollArea(ui->centralWidget);
    resultArea->setObjectName(QStringLiteral("scrollAreaInfo"));
    resultArea->setFrameShape(QFrame::NoFrame);
    resultArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    resultArea->setWidgetResizable(true);
    resultArea->setGeometry(ui->labelInfo->geometry());
    resultArea->setWidget(ui->labelInfo);
    resultArea->viewport()->setAutoFillBackground(false);
    ui->labelInfo->setAutoFillBackground(false);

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
    // A reading waits in loadDirectory, which cannot be left while it goes on.
    delete ui;
}

// The match's two choices, between the entries that act on the directory
// and About: made here, so that the form stays as it is.
void MainWindow::addMatchActions()
{
    const QSettings settings(kOrganisation, kApplication);
    MatchMode mode = MatchMode::Exact;
    matchModeNamed(settings.value(kM0Key).toString().toStdString(), mode);
    fitM0Action = new QAction(tr("&Fit M0 to each pixel"), this);
    fitM0Action->setObjectName(QStringLiteral("actionFitM0"));
    fitM0Action->setCheckable(true);
    fitM0Action->setChecked(mode == MatchMode::FittedM0);
    fitM0Action->setToolTip(tr("Scale every dictionary entry by the M0 that fits the pixel best (relaxogram --m0 "
                               "fit); otherwise each entry is taken with the M0 it holds."));
    residualAction = new QAction(tr("Write the &residual map"), this);
    residualAction->setObjectName(QStringLiteral("actionResidual"));
    residualAction->setCheckable(true);
    residualAction->setChecked(settings.value(kResidualKey, false).toBool());
    residualAction->setToolTip(tr("Also write %1: each pixel's misfit over its energy (relaxogram --residual).")
                                   .arg(QString::fromUtf8(kResidualMap.fileName)));
    // After the form's separator, then one of their own before About.
    ui->menuRelaxogram->insertActions(ui->actionAbout, {fitM0Action, residualAction});
    ui->menuRelaxogram->insertSeparator(ui->actionAbout);
    for (QAction *a : {fitM0Action, residualAction})
        connect(a, &QAction::toggled, this, &MainWindow::keepMatchChoice);
}

void MainWindow::keepMatchChoice()
{
    const MapsOptions options = mapsOptions();
    QSettings settings(kOrganisation, kApplication);
    settings.setValue(kM0Key, QString::fromUtf8(matchModeName(options.mode)));
    settings.setValue(kResidualKey, options.residual);
}

MapsOptions MainWindow::mapsOptions() const
{
    return {fitM0Action->isChecked() ? MatchMode::FittedM0 : MatchMode::Exact, residualAction->isChecked()};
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
    if (computing || loading)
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
    blochObject.pixelRanges = PixelRanges();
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
    // directory's numbers, or with none, and no other directory's maps stay on show.
    forgetShownMaps();
    forgetLoadedData();
    const std::string path = directory.toStdString();

    // Read on a worker, while this slot waits in an event loop of its own:
    // the window stays responsive, Cancel stops the reading, and the slot
    // returns with the directory loaded or not, as it always has.
    blochObject.clearCancelRequest();
    setLoading(true);
    showOutcome(loadingMessage());
    QFutureWatcher<Loading> reading;
    QEventLoop waiting;
    connect(&reading, &QFutureWatcherBase::finished, &waiting, &QEventLoop::quit);
    reading.setFuture(QtConcurrent::run([this, path]() -> Loading {
        Loading outcome;
        const DataDirectory files(path);
        try {
            messages.takeErrors();  // those of earlier steps are not this reading's
            // As the console run: the pixels, their B1 map, then the dictionary;
            // a B1 map that cannot be used loads nothing more (its error says
            // why). Unread pixels still let the dictionary's errors be told.
            const bool pixelsRead = loadPixelRecords(blochObject, files);
            const bool b1Refused = pixelsRead && !loadB1Map(blochObject, files).empty();
            outcome.read = !b1Refused && dictionary.load(blochObject, files) && pixelsRead;
            outcome.engineErrors = messages.takeErrors();
        } catch (const std::bad_alloc &) {
            outcome.read = false;
            outcome.engineErrors = "Error: there is not enough memory to read the directory.";
        }
        if (outcome.read)
            outcome.geometry = mapGeometry(dictionary.numbers(), blochObject.siemensData,
                                           blochObject.databaseSources, blochObject.siemensSources);
        outcome.mapsExist = mapsExistIn(path);
        return outcome;
    }));
    if (!reading.isFinished())
        waiting.exec();
    const Loading outcome = reading.result();
    const bool cancelled = blochObject.cancelRequested();
    blochObject.clearCancelRequest();
    setLoading(false);

    if (cancelled) {
        forgetLoadedData();
        showOutcome(loadCancelledMessage());
    } else if (!outcome.read) {
        forgetLoadedData();
        const DataDirectory files(path);
        showOutcome(unreadableFilesMessage(
            {QString::fromStdString(files.dicomData), QString::fromStdString(files.database)},
            outcome.engineErrors));
    } else if (!outcome.geometry.valid) {
        forgetLoadedData();
        showOutcome(noMapsPossibleMessage(outcome.geometry.problem));
    } else {
        loadedDirectory = directory;
        loadedRows = outcome.geometry.rows;
        // The bar counts the pixels a run matches, so a finished run fills it.
        ui->progressBar->setRange(0, outcome.geometry.columns * outcome.geometry.rows);
        ui->progressBar->setValue(0);
        // Maps that an earlier run wrote here can be shown at once.
        if (outcome.mapsExist) {
            mapsDirectory = directory;
            mapsRows = loadedRows;
        }
        enableControls();
        showOutcome(directoryLoadedMessage(outcome.geometry.columns, outcome.geometry.rows,
                                           dictionary.numbers() / kEntrySize));
    }
    if (closeWhenStopped)
        close();
}

void MainWindow::onButtonPressedRelaxogram()
{
    // No click or shortcut made during a run or a reading starts another.
    if (computing || loading)
        return;
    // Without data the map files would be created for nothing, and with no
    // directory they would land under the file system root.
    if (loadedDirectory.isEmpty()) {
        showOutcome(chooseDirectoryFirstMessage());
        return;
    }

    const std::string directory = loadedDirectory.toStdString();
    ui->progressBar->setValue(0);
    blochObject.mapsOptions = mapsOptions();
    blochObject.clearCancelRequest();
    setComputing(true);
    showOutcome(computingMessage());
    computation.setFuture(QtConcurrent::run([this, directory]() -> MapsResult {
        try {
            createMapFiles(directory, messages);
            return dictionary.compute(blochObject, DataDirectory(directory));
        } catch (const std::bad_alloc &) {
            const std::string problem = "No map was changed: there is not enough memory to "
                                        "complete the run.";
            messages.errLine("Error: " + problem);
            return {MapsResult::Status::OutOfMemory, problem};
        }
    }));
}

void MainWindow::advanceProgressBar() { ui->progressBar->setValue(ui->progressBar->value() + 1); }

void MainWindow::cancelComputation()
{
    if (!computing && !loading)
        return;
    blochObject.requestCancel();
    ui->pushButtonCancel->setEnabled(false);
    ui->actionCancel->setEnabled(false);
    showOutcome(loading ? cancellingLoadMessage() : cancellingMessage());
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
    enableControls();
    if (closeWhenStopped) {
        close();
        return;
    }
    if (result.ok())
        showMaps();
}

void MainWindow::showMaps()
{
    if (computing || loading || mapsDirectory.isEmpty())
        return;
    // A run cut off while it wrote the maps (another process, killed) is
    // rolled back first, as the next run would do: no map then holds part
    // of a run. The last rows of each file are the ones that run appended.
    const std::string unsettled = rollBackBeforeReading(mapsDirectory.toStdString(), messages);
    ShownMaps shown = unsettled.empty() ? readShownMaps(mapsDirectory.toStdString(), mapsRows) : ShownMaps();
    if (!unsettled.empty() || !shown.ok) {
        showOutcome(QStringLiteral("The maps cannot be shown: %1.")
                        .arg(QString::fromStdString(unsettled.empty() ? shown.error : unsettled)));
        return;
    }
    if (!maps) {
        maps = new MapsWindow(this);
        maps->shareCommands(ui->menuRelaxogram->actions());
        maps->installEventFilter(this);
    }
    const bool placeAgain = !maps->isVisible();
    maps->showMaps(std::move(shown), mapsDirectory);
    if (placeAgain)
        placeMapsWindow();
    maps->show();
    maps->raise();
    maps->activateWindow();
}

void MainWindow::forgetShownMaps()
{
    mapsDirectory.clear();
    mapsRows = 0;
    if (maps) {
        maps->close();
        maps->clear();
    }
    enableControls();
}

void MainWindow::placeMapsWindow()
{
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::screenAt(frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Before the window manager has framed the maps window, its frame is
    // taken to be like the main window's (unless that one is maximised,
    // which may take its frame away); once it is framed, a frame that then
    // reaches off the screen has the window placed again (eventFilter).
    QMargins margins = frameMargins(maps);
    if (margins.isNull() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        margins = frameMargins(this);
    maps->layout()->activate();  // the size the maps on show ask for
    const QSize inside = maps->sizeHint().expandedTo(maps->minimumSizeHint());
    const QRect frame = placeBeside(frameGeometry(), screen->availableGeometry(),
                                    inside.grownBy(margins));
    maps->resize(frame.size().shrunkBy(margins));
    maps->move(frame.topLeft());
    mapsPlaced.start();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The window manager frames and places the maps window a moment after it
    // is shown; a window the user moves later is left where it is.
    const bool settling = mapsPlaced.isValid() && mapsPlaced.elapsed() < 2000;
    if (watched == maps && settling
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show))
        QTimer::singleShot(0, this, &MainWindow::keepMapsWindowOnScreen);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keepMapsWindowOnScreen()
{
    if (!maps || !maps->isVisible())
        return;
    const QScreen *screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (screen && !wholeOn(maps->frameGeometry(), screen->availableGeometry()))
        placeMapsWindow();
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, tr("About Relaxogram"), aboutText(QCoreApplication::applicationVersion()));
}

void MainWindow::showOutcome(const QString &text)
{
    ui->labelInfo->setText(text);
    ui->labelInfo->setToolTip(plainToolTip(text));
    fitResult();
    // The status bar is one line: the first sentence, the whole in its tool tip.
    statusBar()->showMessage(firstSentence(text));
    statusBar()->setToolTip(plainToolTip(text));
}

void MainWindow::fitResult()
{
    // The area reaches down to the window's bottom; the text takes the
    // height it needs in it, from its first line.
    const QRect area = resultArea->geometry();
    resultArea->resize(area.width(), std::max(ui->labelInfo->minimumHeight(),
                                              ui->centralWidget->height() - area.top() - 8));
    const int width = resultArea->viewport()->width();
    ui->labelInfo->resize(width, std::max(resultArea->viewport()->height(), ui->labelInfo->heightForWidth(width)));
    resultArea->verticalScrollBar()->setValue(0);
}

void MainWindow::setComputing(bool on)
{
    computing = on;
    enableControls();
}

void MainWindow::setLoading(bool on)
{
    loading = on;
    // A bar without a range is busy: the reading says nothing of its progress.
    if (on)
        ui->progressBar->setRange(0, 0);
    else if (ui->progressBar->maximum() == 0)
        ui->progressBar->setRange(0, 100);
    enableControls();
}

void MainWindow::enableControls()
{
    const bool busy = computing || loading;
    for (QWidget *control : {static_cast<QWidget *>(ui->pushButtonSiemensData),
                             static_cast<QWidget *>(ui->pushButtonRelaxogram)})
        control->setEnabled(!busy);
    ui->actionChooseDirectory->setEnabled(!busy);
    ui->actionCompute->setEnabled(!busy);
    // A run goes on as it began.
    for (QAction *a : {fitM0Action, residualAction})
        a->setEnabled(!busy);
    ui->pushButtonCancel->setVisible(busy);
    ui->pushButtonCancel->setEnabled(busy && !blochObject.cancelRequested());
    ui->actionCancel->setEnabled(busy && !blochObject.cancelRequested());
    ui->pushButtonShowMaps->setEnabled(!busy && !mapsDirectory.isEmpty());
    ui->actionShowMaps->setEnabled(!busy && !mapsDirectory.isEmpty());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing during a run or a reading cancels it; the window goes once it has stopped.
    if (computing || loading) {
        closeWhenStopped = true;
        cancelComputation();
        event->ignore();
        return;
    }
    if (maps)
        maps->close();
    event->accept();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    keepMapsWindowOnScreen();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitResult();
    keepMapsWindowOnScreen();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        keepMapsWindowOnScreen();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!computing && !loading && !droppedDirectory(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QString directory = droppedDirectory(event->mimeData());
    if (computing || loading || directory.isEmpty())
        return;
    event->acceptProposedAction();
    loadDirectory(directory);
}
