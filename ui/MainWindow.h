// SPDX-License-Identifier: MPL-2.0
#pragma once

#include "run/bloch.h"
#include "run/heldDictionary.h"
#include "ui/windowSink.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QString>

#include <functional>

class MapsWindow;
class QAction;
class QScrollArea;
class Ui_BlochWindow;

// The window of the windowed run: chooses a data directory, loads it into the
// window's own engine, computes the maps on a worker thread while the progress
// bar advances, and shows the maps of the finished run. Each choice replaces
// what the engine holds; a choice that fails leaves nothing to compute.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Asks the user for a data directory, starting at the given one; an empty
    // result means cancelled.
    using DirectoryChooser = std::function<QString(const QString &startDirectory)>;
    // Replaces the directory dialog, for tests that cannot click through one.
    void setDirectoryChooser(DirectoryChooser chooser);

    // Where the chooser opens: the last directory chosen (kept across starts)
    // while it exists, else the home directory.
    QString chooserStartDirectory() const;

    // True while a computation runs on the worker thread.
    bool isComputing() const { return computing; }
    // True while a chosen directory's files are read on the worker thread.
    bool isLoading() const { return loading; }

    // The numbers the window holds, for a look from outside; never changed there.
    const bloch &engine() const { return blochObject; }

    // The window with the maps of the last finished run; null until one is shown.
    MapsWindow *mapsWindow() const { return maps; }

    // The directory whose maps "Show maps" opens; empty when none.
    const QString &shownMapsDirectory() const { return mapsDirectory; }

    // How the next run matches and whether it writes the residual map: the
    // checkable menu entries "Fit M0 to each pixel" and "Write the residual
    // map", kept in the settings across starts.
    MapsOptions mapsOptions() const;

public slots:
    void onButtonPressedChooseSiemensData();
    void onButtonPressedRelaxogram();
    void advanceProgressBar();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QString askForDirectory(const QString &startDirectory);
    void loadDirectory(const QString &directory);
    void forgetLoadedData();
    void cancelComputation();
    void computationFinished();
    void showMaps();
    void forgetShownMaps();
    void placeMapsWindow();
    void keepMapsWindowOnScreen();
    void showAbout();
    void showOutcome(const QString &text);
    void fitResult();
    void setComputing(bool on);
    void setLoading(bool on);
    void enableControls();
    void addMatchActions();
    void keepMatchChoice();

    Ui_BlochWindow *ui;
    WindowSink messages;  // the engine's messages; declared before the engine, which writes to it
    bloch blochObject;
    HeldDictionary dictionary;  // in blochObject, or streamed from disk when too large
    DirectoryChooser chooseDirectory;
    QString loadedDirectory;  // whose numbers the engine holds; empty when none
    int loadedRows = 0;       // map rows a run on them appends
    QFutureWatcher<MapsResult> computation;
    bool computing = false;
    bool loading = false;
    bool closeWhenStopped = false;
    QScrollArea *resultArea = nullptr;  // holds labelInfo, so that a long result scrolls
    QAction *fitM0Action = nullptr;
    QAction *residualAction = nullptr;
    QString mapsDirectory;  // where the last run that wrote its maps wrote them
    int mapsRows = 0;
    MapsWindow *maps = nullptr;
    QElapsedTimer mapsPlaced;  // since the maps window was last placed
};
