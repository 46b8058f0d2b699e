// SPDX-License-Identifier: MPL-2.0
// The main window's choice of the match: "Fit M0 to each pixel" and "Write
// the residual map", checkable in the menu, kept in the settings, and the run
// they ask for: the console run's maps with --m0 fit --residual, byte for
// byte, and the residual map's tab in the maps window.
#include "support/consoleFixture.h"
#include "support/fittedCases.h"
#include "ui/MainWindow.h"
#include "ui/mapsWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

class TestWindowMatchChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
        QVERIFY(QSettings("Relaxogram", "testing").fileName().startsWith(configHome.path()));
    }
    void init() { QSettings("Relaxogram", "testing").clear(); }

    void choicesAreInTheMenuAndKept();
    void aRunWithM0FittedIsTheConsoleRun();

private:
    QTemporaryDir configHome;
};

void TestWindowMatchChoice::choicesAreInTheMenuAndKept()
{
    {
        MainWindow window;
        QAction *fit = window.findChild<QAction *>("actionFitM0");
        QAction *residual = window.findChild<QAction *>("actionResidual");
        QVERIFY(fit && residual);
        const QList<QAction *> menu = window.findChild<QMenu *>("menuRelaxogram")->actions();
        QVERIFY(menu.contains(fit) && menu.contains(residual));
        QVERIFY(menu.indexOf(fit) < menu.indexOf(window.findChild<QAction *>("actionAbout")));
        QCOMPARE(fit->text(), QString("&Fit M0 to each pixel"));
        QVERIFY(fit->isCheckable() && residual->isCheckable());
        QVERIFY(!fit->isChecked()
                && !residual->isChecked());  // the exact match, five maps: as the console run
        QCOMPARE(window.mapsOptions().mode, MatchMode::Exact);
        fit->setChecked(true);
        QCOMPARE(QSettings("Relaxogram", "testing").value("m0").toString(), QString("fit"));
        QCOMPARE(QSettings("Relaxogram", "testing").value("residual").toBool(), false);
        residual->trigger();
    }
    MainWindow again;
    QVERIFY(again.findChild<QAction *>("actionFitM0")->isChecked());
    QVERIFY(again.findChild<QAction *>("actionResidual")->isChecked());
    QCOMPARE(again.mapsOptions().mode, MatchMode::FittedM0);
    QVERIFY(again.mapsOptions().residual);

    // A settings file with a word the program does not know: the exact match.
    QSettings("Relaxogram", "testing").setValue("m0", "quick");
    MainWindow unknown;
    QVERIFY(!unknown.findChild<QAction *>("actionFitM0")->isChecked());
}

void TestWindowMatchChoice::aRunWithM0FittedIsTheConsoleRun()
{
    const FlowCase data = fittedcases::asFlowCase(fittedcases::curvesAtFourM0());
    QTemporaryDir console, windowed;
    QVERIFY(writeFlowCase(console.path(), data) && writeFlowCase(windowed.path(), data));
    QCOMPARE(runProgram(QStringLiteral(RELAXOGRAM_BINARY),
                          {"--directory", console.path(), "--m0", "fit", "--residual"})
                 .exitCode,
             0);

    MainWindow window;
    window.findChild<QAction *>("actionFitM0")->setChecked(true);
    window.findChild<QAction *>("actionResidual")->setChecked(true);
    window.setDirectoryChooser([&](const QString &) { return windowed.path(); });
    window.onButtonPressedChooseSiemensData();
    window.onButtonPressedRelaxogram();
    // The run ends through the event loop: it is under way here, the choice locked.
    QVERIFY(window.isComputing());
    QVERIFY(!window.findChild<QAction *>("actionFitM0")->isEnabled());
    QVERIFY(!window.findChild<QAction *>("actionResidual")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isComputing(), 30000);
    QVERIFY(window.findChild<QAction *>("actionFitM0")->isEnabled());
    for (const QString &name : mapNames() + QStringList{"residual.txt"})
        QCOMPARE(readFile(windowed.filePath(name)), readFile(console.filePath(name)));
    QVERIFY(window.mapsWindow());
    QCOMPARE(window.mapsWindow()->tabs()->count(), 6);
    QCOMPARE(window.mapsWindow()->tabs()->tabText(5), QString("residual"));
}

QTEST_MAIN(TestWindowMatchChoice)
#include "tst_windowMatchChoice.moc"
