// SPDX-License-Identifier: MPL-2.0
// The form BlochWindow applied to a plain main window: widgets, settings, texts.
#include "ui_BlochWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTranslator>

namespace {

// A window with one slot that follows the on_<object>_<signal> naming pattern,
// to show that set-up does look for such slots.
class WindowWithNamedSlot : public QMainWindow {
    Q_OBJECT
public:
    // A count and not a flag, so that a slot connected twice would show as 2.
    int relaxogramClicks = 0;
public slots:
    // Nothing here calls connect: setupUi's search by name pairs the child pushButtonRelaxogram
    // and its signal clicked with this slot. Renaming either side breaks the pair without a
    // compile error.
    void on_pushButtonRelaxogram_clicked() { ++relaxogramClicks; }
};

// Records every lookup and answers with a marked text, so a test can see
// which texts go through translation and in which context.
class RecordingTranslator : public QTranslator {
public:
    struct Lookup {
        QString context;
        QString source;
        bool disambiguated;
    };
    // Mutable because translate() is const in QTranslator and still has to record.
    mutable QList<Lookup> lookups;

    // A QTranslator without a loaded file calls itself empty, and installTranslator() then reports
    // failure. This one answers from code, so it must say that it has texts.
    bool isEmpty() const override { return false; }
    // "Quit" comes back as "[Quit]". The plural count is ignored, and a missing disambiguation is
    // told from a given one by the null pointer.
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int) const override
    {
        lookups.append({QString::fromUtf8(context), QString::fromUtf8(sourceText),
                        disambiguation != nullptr});
        return QStringLiteral("[%1]").arg(QString::fromUtf8(sourceText));
    }
};

// Starts from the application's font, so that family and style match what a label inherits and
// just size and weight differ. Weights are on the Qt 5 scale, where 50 is normal and 75 bold.
// Needs a running QApplication, so call it from test functions, not from static initialisers.
QFont defaultFontWith(int pointSize, int weight)
{
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    font.setWeight(weight);
    return font;
}

// The policy expected of the window itself and of the labels whose rows set formSetsSizePolicy.
const QSizePolicy kFormPolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

}  // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of a
// data-driven one, so no test sees a window that another has shown or resized. Tests that need a
// state before set-up, such as a name, a translator or a named slot, build a window and form of
// their own instead of using the members.
class TestBlochWindowForm : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        window = new QMainWindow;
        // Overwrites the form's pointers, which still point into the window of the previous test.
        form.setupUi(window);
    }
    // Takes all child widgets with it; the pointers in form are dangling from here until the next
    // init().
    void cleanup() { delete window; }

    // children() keeps the order of creation, which is also the stacking order: later siblings lie
    // on top. A layout would be a child too, so the exact list also shows that the central widget
    // has none.
    void centralWidgetsInCreationOrder()
    {
        QCOMPARE(window->centralWidget(), form.centralWidget);
        QCOMPARE(form.centralWidget->objectName(), QString("centralWidget"));
        // Comparing meta-object pointers demands exactly QWidget; a subclass would fail.
        QCOMPARE(form.centralWidget->metaObject(), &QWidget::staticMetaObject);
        QStringList names;
        for (QObject *child : form.centralWidget->children())
            names << child->objectName();
        QCOMPARE(names, QStringList({"pushButtonSiemensData", "progressBar", "labelSiemensData",
                                     "pushButtonRelaxogram", "label_5", "labelProgressInfo",
                                     "labelInfo", "pushButtonShowMaps", "pushButtonCancel"}));
    }

    // Rectangles are x, y, width, height within the central widget. A minimum size of 0 x 0 is
    // Qt's default, meaning that the form sets none.
    void centralWidget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QSize>("minimumSize");
        QTest::addColumn<bool>("formSetsSizePolicy");

        QTest::newRow("the directory button sits top left")
            << "pushButtonSiemensData" << "QPushButton" << QRect(30, 80, 200, 51)
            << QSize(200, 50) << false;
        QTest::newRow("the progress bar spans the width")
            << "progressBar" << "QProgressBar" << QRect(30, 290, 631, 23) << QSize(0, 0) << false;
        // Ends at 260 + 401 = 661, the same right edge as the progress bar's 30 + 631.
        QTest::newRow("the directory label stands beside its button")
            << "labelSiemensData" << "QLabel" << QRect(260, 80, 401, 51) << QSize(400, 30) << true;
        QTest::newRow("the compute button spans the width")
            << "pushButtonRelaxogram" << "QPushButton" << QRect(30, 170, 631, 51) << QSize(0, 0)
            << false;
        QTest::newRow("the title line is on top")
            << "label_5" << "QLabel" << QRect(80, 20, 521, 51) << QSize(400, 30) << true;
        QTest::newRow("the progress caption is above the bar")
            << "labelProgressInfo" << "QLabel" << QRect(30, 240, 521, 51) << QSize(400, 30) << true;
        // Under the bar and as wide as it, so that it is in view at the first size.
        QTest::newRow("the result label is under the bar")
            << "labelInfo" << "QLabel" << QRect(30, 325, 631, 105) << QSize(400, 30) << true;
        // The caption's rectangle reaches x = 551 and so covers this place; the button is created
        // later, lies above the caption and therefore gets the clicks.
        QTest::newRow("the show-maps button is right of the progress caption")
            << "pushButtonShowMaps" << "QPushButton" << QRect(431, 250, 110, 32) << QSize(0, 0)
            << false;
        // Starts 10 pixels after the show-maps button, which ends at 431 + 110 = 541, and ends at
        // 661, flush with the bar.
        QTest::newRow("the cancel button is at the right end above the bar")
            << "pushButtonCancel" << "QPushButton" << QRect(551, 250, 110, 32) << QSize(0, 0)
            << false;
    }
    void centralWidget()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(QSize, minimumSize);
        QFETCH(bool, formSetsSizePolicy);

        // Direct children only: the geometry compared below is relative to the parent, so a widget
        // nested deeper would be measured from another origin.
        QWidget *widget = form.centralWidget->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
        QVERIFY(widget);
        QCOMPARE(QString(widget->metaObject()->className()), className);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->minimumSize(), minimumSize);
        // Qt::Widget means a child embedded in the window; a dialog or tool window would have
        // another type.
        QCOMPARE(widget->windowType(), Qt::Widget);

        if (formSetsSizePolicy) {
            QCOMPARE(widget->sizePolicy(), kFormPolicy);
        } else {
            // A widget the form leaves alone keeps its class's own policy.
            QScopedPointer<QWidget> fresh;
            // Rows without a form policy are compared with a new widget of the same class, not
            // with fixed values. Just these two classes are known here; a row of another class
            // leaves the pointer null and fails at the check below, so it needs a branch of its
            // own.
            if (className == "QPushButton")
                fresh.reset(new QPushButton);
            else if (className == "QProgressBar")
                fresh.reset(new QProgressBar);
            QVERIFY(fresh);
            QCOMPARE(widget->sizePolicy(), fresh->sizePolicy());
        }

        // Enlarging the window moves and resizes nothing in the central area.
        window->show();
        // Well above the first size of 700 x 500, so that a layout, if one were added, would have
        // room to stretch or move the widget. The events are processed before the geometry is read
        // again.
        window->resize(1000, 800);
        QCoreApplication::processEvents();
        QCOMPARE(widget->geometry(), geometry);
    }

    // The enum values travel as int, which Qt Test can store and print without registering the
    // types.
    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("textFormat");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("frameShape");
        QTest::addColumn<int>("frameShadow");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wordWrap");

        // QLabel's own default alignment, expected where the form does not choose another.
        const int plainAlignment = int(Qt::AlignLeft | Qt::AlignVCenter);
        // Paths and messages are plain text: a directory named a<b>c shows as typed.
        QTest::newRow("the directory label is framed, plain, wrapped and empty")
            << "labelSiemensData" << QApplication::font() << int(Qt::PlainText) << plainAlignment
            << int(QFrame::Box) << int(QFrame::Sunken) << QString() << true;
        QTest::newRow("the title is large, bold and centred")
            << "label_5" << defaultFontWith(16, 75) << int(Qt::RichText) << int(Qt::AlignCenter)
            << int(QFrame::NoFrame) << int(QFrame::Plain) << "Bloch simulator: Relaxogram" << false;
        QTest::newRow("the progress caption is medium and plain")
            << "labelProgressInfo" << defaultFontWith(12, 50) << int(Qt::RichText)
            << plainAlignment << int(QFrame::NoFrame) << int(QFrame::Plain) << "Progress:" << false;
        QTest::newRow("the result label is medium, plain, wrapped from the top and empty")
            << "labelInfo" << defaultFontWith(12, 50) << int(Qt::PlainText)
            << int(Qt::AlignLeft | Qt::AlignTop) << int(QFrame::NoFrame) << int(QFrame::Plain)
            << QString() << true;
    }
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QFont, font);
        QFETCH(int, textFormat);
        QFETCH(int, alignment);
        QFETCH(int, frameShape);
        QFETCH(int, frameShadow);
        QFETCH(QString, text);
        QFETCH(bool, wordWrap);

        auto *label = form.centralWidget->findChild<QLabel *>(name);
        QVERIFY(label);
        // A label without a font of its own inherits the application's, which is why the directory
        // label's row expects exactly that.
        QCOMPARE(label->font(), font);
        QCOMPARE(int(label->textFormat()), textFormat);
        QCOMPARE(int(label->alignment()), alignment);
        QCOMPARE(int(label->frameShape()), frameShape);
        QCOMPARE(int(label->frameShadow()), frameShadow);
        // A null QString in the row equals an empty text, as QString's comparison does not tell
        // them apart.
        QCOMPARE(label->text(), text);
        QCOMPARE(label->wordWrap(), wordWrap);
    }

    void buttonsAndBar()
    {
        QCOMPARE(form.pushButtonSiemensData->text(), QString("Choose directory"));
        QCOMPARE(form.pushButtonRelaxogram->text(), QString("Relaxogram"));
        QCOMPARE(form.pushButtonSiemensData->font(), QApplication::font());
        QCOMPARE(form.pushButtonRelaxogram->font(), QApplication::font());

        QCOMPARE(form.progressBar->minimum(), 0);
        QCOMPARE(form.progressBar->maximum(), 100);
        // A new QProgressBar has the value -1 and shows no percentage, so the 0 has to come from
        // the form.
        QCOMPARE(form.progressBar->value(), 0);
        QCOMPARE(form.progressBar->orientation(), Qt::Horizontal);
        QVERIFY(form.progressBar->isTextVisible());
        // %p is replaced by the percentage and the last % is literal: 0 in the range 0 to 100
        // reads "0%".
        QCOMPARE(form.progressBar->format(), QString("%p%"));

        // Nothing to show or cancel before a run.
        QCOMPARE(form.pushButtonShowMaps->text(), QString("Show maps"));
        QCOMPARE(form.pushButtonCancel->text(), QString("Cancel"));
        QVERIFY(!form.pushButtonShowMaps->isEnabled());
        QVERIFY(!form.pushButtonCancel->isEnabled());
    }

    void windowSetUp_data()
    {
        QTest::addColumn<QString>("nameBefore");
        QTest::addColumn<QString>("nameAfter");
        QTest::newRow("an unnamed window is named BlochWindow") << QString() << "BlochWindow";
        QTest::newRow("a named window keeps its name") << "myWindow" << "myWindow";
    }
    // Uses its own window because the name must be set before setupUi; the member window has
    // already been through it without one.
    void windowSetUp()
    {
        QFETCH(QString, nameBefore);
        QFETCH(QString, nameAfter);

        QMainWindow fresh;
        fresh.setObjectName(nameBefore);
        Ui_BlochWindow freshForm;
        freshForm.setupUi(&fresh);
        QCOMPARE(fresh.objectName(), nameAfter);
        QCOMPARE(fresh.windowTitle(), QString("MainWindow"));
        // Read without showing the window, so these are the form's own values, before a window
        // manager could change them.
        QCOMPARE(fresh.size(), QSize(700, 500));
        QCOMPARE(fresh.minimumSize(), QSize(700, 500));
        QCOMPARE(fresh.sizePolicy(), kFormPolicy);
    }

    void windowNeverSmallerThanItsStart()
    {
        window->show();
        // Both sides lie below the minimum of 700 x 500, so resize() raises both to it.
        window->resize(300, 200);
        QCoreApplication::processEvents();
        QCOMPARE(window->size(), QSize(700, 500));
    }

    void resultLabelInViewAtStart()
    {
        window->show();
        // Lets the main window lay out its menu, tool and status bars first; what they leave is
        // the central area measured below.
        QCoreApplication::processEvents();
        // The whole label lies inside the central area at the first size.
        QCOMPARE(window->size(), QSize(700, 500));
        // The label's geometry is already in the central widget's coordinates, so no mapping is
        // needed. Its far corner is at 30 + 631 = 661 and 325 + 105 = 430: bars that leave less
        // height than 430 would fail here.
        QVERIFY(form.centralWidget->rect().contains(form.labelInfo->geometry()));
    }

    void barsHoldTheCommands()
    {
        // menuBar() creates a bar when the window has none, so a test for non-null would prove
        // nothing; comparing with the form's pointer does. The same goes for statusBar() below.
        QCOMPARE(window->menuBar(), form.menuBar);
        QCOMPARE(form.menuBar->objectName(), QString("menuBar"));
        QCOMPARE(form.menuBar->parent(), window);
        // The window is not shown in this test. Once shown, its layout would give the bar a height
        // of its own.
        QCOMPARE(form.menuBar->geometry(), QRect(0, 0, 700, 17));
        QCOMPARE(form.menuRelaxogram->objectName(), QString("menuRelaxogram"));
        QCOMPARE(form.menuRelaxogram->parent(), form.menuBar);
        QCOMPARE(form.menuRelaxogram->title(), QString("Relaxogram"));
        QCOMPARE(form.menuBar->actions(), QList<QAction *>({form.menuRelaxogram->menuAction()}));
        QStringList entries;
        // A separator is listed as "-", so that its place between the run commands and the last
        // two entries is checked as well.
        for (QAction *action : form.menuRelaxogram->actions())
            entries << (action->isSeparator() ? QString("-") : action->objectName());
        QCOMPARE(entries, QStringList({"actionChooseDirectory", "actionCompute", "actionCancel",
                                       "actionShowMaps", "-", "actionAbout", "actionQuit"}));
        // Nothing to cancel or show before a run.
        QVERIFY(!form.actionCancel->isEnabled());
        QVERIFY(!form.actionShowMaps->isEnabled());

        QCOMPARE(form.mainToolBar->objectName(), QString("mainToolBar"));
        QCOMPARE(form.mainToolBar->parent(), window);
        QCOMPARE(window->toolBarArea(form.mainToolBar), Qt::TopToolBarArea);
        QVERIFY(form.mainToolBar->actions().isEmpty());

        QCOMPARE(window->statusBar(), form.statusBar);
        QCOMPARE(form.statusBar->objectName(), QString("statusBar"));
        QVERIFY(form.statusBar->currentMessage().isEmpty());
    }

    void textsGoThroughTheFormContext()
    {
        RecordingTranslator translator;
        // Has to be in place before setupUi, which looks the texts up while it builds the form.
        QCoreApplication::installTranslator(&translator);
        QCoreApplication::processEvents();
        translator.lookups.clear();  // the application's own lookups on a new translator
        QMainWindow translated;
        Ui_BlochWindow translatedForm;
        translatedForm.setupUi(&translated);
        // No lookup is recorded after this. The marked texts stay in the widgets, because a plain
        // QMainWindow does not translate its form again when the language changes.
        QCoreApplication::removeTranslator(&translator);

        QStringList sources;
        for (const RecordingTranslator::Lookup &lookup : translator.lookups) {
            // Qt's own names of keys, looked up while shortcuts are parsed.
            if (lookup.context == "QShortcut")
                continue;
            QCOMPARE(lookup.context, QString("BlochWindow"));
            QVERIFY(!lookup.disambiguated);
            sources << lookup.source;
        }
        // The order is that of the lookups: window title, menu entries with their shortcuts, then
        // the widgets and the menu's title. A text used twice is looked up twice, such as "Show
        // maps" for the action and for the button, so a text added or moved in the form changes
        // this list.
        QCOMPARE(sources, QStringList({"MainWindow", QString::fromUtf8("Choose directory\u2026"),
                                       "Ctrl+O", "Compute", "Ctrl+R", "Cancel", "Esc", "Show maps",
                                       "Ctrl+M", "About Relaxogram", "Quit", "Ctrl+Q",
                                       "Choose directory", "Relaxogram",
                                       "Bloch simulator: Relaxogram", "Progress:", "Show maps",
                                       "Cancel", "Relaxogram"}));
        // The brackets show that the translated text reached the window, not merely that it was
        // asked for.
        QCOMPARE(translated.windowTitle(), QString("[MainWindow]"));
        QCOMPARE(translatedForm.menuRelaxogram->title(), QString("[Relaxogram]"));
        // The two empty texts are set directly.
        QVERIFY(translatedForm.labelSiemensData->text().isEmpty());
        // Had an empty text gone through the translator, it would read "[]" here.
        QVERIFY(translatedForm.labelInfo->text().isEmpty());
    }

    void setupLooksForNamedSlots()
    {
        WindowWithNamedSlot named;
        Ui_BlochWindow namedForm;
        namedForm.setupUi(&named);
        // click() emits the signal directly, so the slot has run when it returns; the window need
        // not be shown, nor events processed.
        namedForm.pushButtonRelaxogram->click();
        QCOMPARE(named.relaxogramClicks, 1);
    }

private:
    // Owned by the test from init() to cleanup().
    QMainWindow *window = nullptr;
    // Holds pointers only: the widgets belong to the window, and destroying the form frees none of
    // them.
    Ui_BlochWindow form;
};

// Widgets and QApplication::font() need a full QApplication, which the guiless variant of this
// macro does not create.
QTEST_MAIN(TestBlochWindowForm)
#include "tst_blochWindowForm.moc"
