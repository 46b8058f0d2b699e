#pragma once

#include "bloch.h"

#include <QMainWindow>
#include <QString>

#include <functional>

class Ui_BlochWindow;

// The window of the windowed run: chooses a data directory, loads it into the
// window's own engine and computes the maps while the progress bar advances.
// The chosen directory lives only in the text of labelSiemensData.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Asks the user for a data directory; an empty result means cancelled.
    using DirectoryChooser = std::function<QString()>;
    // Replaces the directory dialog, for tests that cannot click through one.
    void setDirectoryChooser(DirectoryChooser chooser);

public slots:
    void onButtonPressedChooseSiemensData();
    void onButtonPressedRelaxogram();
    void advanceProgressBar();

private:
    QString askForDirectory();

    Ui_BlochWindow *ui;
    bloch blochObject;
    DirectoryChooser chooseDirectory;
};
