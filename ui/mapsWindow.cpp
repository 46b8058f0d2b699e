// SPDX-License-Identifier: MPL-2.0
#include "ui/mapsWindow.h"

#include "export/gridExport.h"
#include "export/mapPicture.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The colour window a map opens with: the 2nd to 98th percentile of its
// values inside the mask, over every slice, so that the slices compare; a
// diverging map's window is centred on zero.
ValueWindow openingWindow(const ShownMap &map, const ShownMaps &maps)
{
    // Filled only when the maps lie on a grid that has a mask. If it stays empty, also because the
    // mask holds no pixel, the percentiles are taken over all values.
    std::vector<double> inside;
    if (maps.onGrid && !maps.geometry.inside.empty()) {
        inside.reserve(map.grid.values.size());
        for (std::size_t n = 0; n < map.grid.values.size(); ++n)
            if (maps.geometry.isInside(n))
                inside.push_back(map.grid.values[n]);
    }
    ValueWindow window = percentileWindow(inside.empty() ? map.grid.values : inside);
    // Without values to take percentiles of, any window with a width will do; 0 to 1 keeps the bar
    // and the fields usable.
    if (window.empty) {
        window.low = 0.0;
        window.high = 1.0;
    }
    if (map.colours == ColourMap::Diverging) {
        // The larger side decides: a window of -20 to 50 becomes -50 to 50. A map that is zero
        // throughout has no reach and gets -1 to 1.
        double reach = std::max(std::fabs(window.low), std::fabs(window.high));
        if (!(reach > 0.0))
            reach = 1.0;
        window.low = -reach;
        window.high = reach;
    }
    return window;
}

QString numberText(double value) { return QString::number(value, 'g', 6); }

// The region panel: its preferred width is set, so that it keeps it when
// its table fills; on a small screen it may still be narrower.
class RegionPanel : public QWidget {
public:
    int preferredWidth = 0;
    QSize sizeHint() const override { return QSize(preferredWidth, QWidget::sizeHint().height()); }
};

// The object name is more than a label: buildColourBar finds the reset action again by it.
QAction *makeAction(QObject *parent, const QString &text, const QList<QKeySequence> &keys, const char *name)
{
    auto *action = new QAction(text, parent);
    action->setObjectName(QLatin1String(name));
    action->setShortcuts(keys);
    return action;
}

}  // namespace

// The Qt::Window flag gives it a window of its own even with a parent, which still owns it. The
// widgets made here without a parent get one when they are put into a layout, a tool bar or the
// window.
MapsWindow::MapsWindow(QWidget *parent)
    : QMainWindow(parent, Qt::Window),
      tabs_(new QTabWidget),
      sliceRow_(new QWidget),
      sliceSlider_(new QSlider(Qt::Horizontal)),
      sliceLabel_(new QLabel),
      colourMapBox_(new QComboBox),
      levelField_(new QLineEdit),
      widthField_(new QLineEdit),
      regionLabel_(new QLabel),
      regionTable_(new QTableWidget(0, 4)),
      chooseSavePath_([this](const QString &suggested) {
          return QFileDialog::getSaveFileName(this, tr("Save picture"), suggested, tr("PNG pictures (*.png)"));
      })
{
    setObjectName(QStringLiteral("mapsWindow"));
    setWindowTitle(QStringLiteral("Maps"));

    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(4, 4, 4, 0);
    column->addWidget(tabs_, 1);
    auto *sliceLayout = new QHBoxLayout(sliceRow_);
    sliceLayout->setContentsMargins(0, 0, 0, 0);
    sliceLabel_->setObjectName(QStringLiteral("sliceLabel"));
    sliceSlider_->setObjectName(QStringLiteral("sliceSlider"));
    sliceSlider_->setPageStep(1);
    sliceLayout->addWidget(sliceLabel_);
    sliceLayout->addWidget(sliceSlider_, 1);
    column->addWidget(sliceRow_);
    sliceRow_->hide();
    setCentralWidget(central);
    tabs_->setObjectName(QStringLiteral("mapTabs"));
    // Each view has its own colour window, so the fields have to be read again when the tab
    // changes. The signal also comes while tabs are removed, when there may be no view left.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { showColourWindow(); });
    connect(sliceSlider_, &QSlider::valueChanged, this, &MapsWindow::setSlice);

    // The region's statistics for every map at once.
    auto *dock = regionDock_ = new QDockWidget(tr("Region"), this);
    dock->setObjectName(QStringLiteral("regionDock"));
    // DockWidgetClosable is left out, so the user can move the panel but not close it.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto *panel = new RegionPanel;
    auto *panelLayout = new QVBoxLayout(panel);
    regionLabel_->setObjectName(QStringLiteral("regionLabel"));
    regionLabel_->setWordWrap(true);
    // The table, not the words above it, sets the panel's width.
    regionLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    regionTable_->setObjectName(QStringLiteral("regionTable"));
    regionTable_->setHorizontalHeaderLabels({tr("Mean"), tr("SD"), tr("Median"), tr("Pixels")});
    regionTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Columns wide enough for six digits in a panel no wider than that, so
    // that the map takes the room there is.
    regionTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    regionTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    regionTable_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    regionTable_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    const QFontMetrics metrics = regionTable_->fontMetrics();
    const int digits = metrics.horizontalAdvance(QStringLiteral("-0.00000000"));
    const int rowNames = metrics.horizontalAdvance(QStringLiteral("off-resonance (Hz)")) + 16;
    const QMargins margins = panelLayout->contentsMargins();
    // The sum of the row names, four number columns, the table's frame on both sides and the
    // layout's margins. It has to follow the number of columns in the table.
    panel->preferredWidth = rowNames + 4 * digits + 2 * regionTable_->frameWidth() + margins.left() + margins.right() + 4;
    // resizeEvent reads this maximum back as the upper limit for the panel.
    panel->setMaximumWidth(panel->preferredWidth);
    panelLayout->addWidget(regionLabel_);
    panelLayout->addWidget(regionTable_);
    panelLayout->addStretch(1);
    dock->setWidget(panel);
    addDockWidget(Qt::RightDockWidgetArea, dock);

    // This order is needed: buildColourBar puts an action on its bar that buildActions creates.
    buildActions();
    buildColourBar();
    statusBar();  // created now, so the window's size takes it into account
    showRegionStatistics();
}

void MapsWindow::buildActions()
{
    QMenu *viewMenu = menuBar()->addMenu(tr("&View"));
    QToolBar *tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("viewerToolBar"));

    // An action group is exclusive unless told otherwise, so checking one tool unchecks the one
    // before.
    auto *toolGroup = new QActionGroup(this);
    const struct {
        const char *text;
        const char *name;
        MapPictureView::Tool tool;
        const char *key;
    } toolActions[] = {{"Pan", "actionPan", MapPictureView::Tool::Pan, "P"},
                       {"Rectangle", "actionRectangle", MapPictureView::Tool::Rectangle, "R"},
                       {"Freehand", "actionFreehand", MapPictureView::Tool::Freehand, "F"}};
    for (const auto &t : toolActions) {
        QAction *a = makeAction(this, tr(t.text), {QKeySequence(QLatin1String(t.key))}, t.name);
        a->setCheckable(true);
        a->setChecked(t.tool == tool_);
        a->setToolTip(t.tool == MapPictureView::Tool::Pan
                          ? tr("Drag to pan (the middle button pans with any tool)")
                          : tr("Drag to draw a %1 region").arg(tr(t.text).toLower()));
        toolGroup->addAction(a);
        // Copied for the lambda, because the table of tools is local and is gone when the action
        // is triggered.
        const MapPictureView::Tool tool = t.tool;
        connect(a, &QAction::triggered, this, [this, tool] { setTool(tool); });
        tools->addAction(a);
    }
    tools->addSeparator();

    // On many keyboards the plus sign needs Shift, so Ctrl with the equals key zooms in as well.
    QAction *zoomIn = makeAction(this, tr("Zoom in"), {QKeySequence::ZoomIn, QKeySequence("Ctrl+=")}, "actionZoomIn");
    QAction *zoomOut = makeAction(this, tr("Zoom out"), {QKeySequence::ZoomOut}, "actionZoomOut");
    QAction *fit = makeAction(this, tr("Fit to window"), {QKeySequence("Ctrl+0")}, "actionFit");
    QAction *resetColours = makeAction(this, tr("Reset colours"), {QKeySequence("Ctrl+L")}, "actionResetColours");
    resetColours->setToolTip(tr("The colours from the 2nd to the 98th percentile of the map"));
    nextSlice_ = makeAction(this, tr("Next slice"), {QKeySequence(Qt::Key_PageUp)}, "actionNextSlice");
    previousSlice_ = makeAction(this, tr("Previous slice"), {QKeySequence(Qt::Key_PageDown)}, "actionPreviousSlice");
    QAction *clearRegion = makeAction(this, tr("Clear region"), {QKeySequence(Qt::Key_Delete)}, "actionClearRegion");
    QAction *copy = makeAction(this, tr("Copy statistics"), {QKeySequence("Ctrl+Shift+C")}, "actionCopyStatistics");
    QAction *save = makeAction(this, tr("Save picture\u2026"), {QKeySequence::Save}, "actionSavePicture");
    connect(zoomIn, &QAction::triggered, this, [this] {
        if (MapPictureView *v = currentView())
            v->zoomBy(1.25);
    });
    connect(zoomOut, &QAction::triggered, this, [this] {
        // 0.8 is 1 / 1.25, so one step out undoes one step in.
        if (MapPictureView *v = currentView())
            v->zoomBy(0.8);
    });
    connect(fit, &QAction::triggered, this, [this] {
        if (MapPictureView *v = currentView())
            v->fitToWindow();
    });
    connect(resetColours, &QAction::triggered, this, [this] {
        if (MapPictureView *v = currentView()) {
            // The view sends no signal for this change, so the level and width fields are brought
            // up to date by hand.
            v->resetColourWindow();
            showColourWindow();
        }
    });
    // No check for the last or first slice is needed here, since setSlice ignores an index out of
    // range.
    connect(nextSlice_, &QAction::triggered, this, [this] { setSlice(slice_ + 1); });
    connect(previousSlice_, &QAction::triggered, this, [this] { setSlice(slice_ - 1); });
    connect(clearRegion, &QAction::triggered, this, [this] { setRegion(QPolygonF()); });
    connect(copy, &QAction::triggered, this, &MapsWindow::copyStatistics);
    connect(save, &QAction::triggered, this, &MapsWindow::askAndSavePicture);
    for (QAction *a : {zoomIn, zoomOut, fit})
        tools->addAction(a);
    tools->addSeparator();
    tools->addAction(save);

    for (QAction *a : {zoomIn, zoomOut, fit, resetColours})
        viewMenu->addAction(a);
    viewMenu->addSeparator();
    viewMenu->addAction(nextSlice_);
    viewMenu->addAction(previousSlice_);
    // Which side shows the patient's left; a region drawn in the other goes.
    neurological_ = makeAction(this, tr("Neurological convention"), {}, "actionNeurological");
    neurological_->setCheckable(true);
    neurological_->setToolTip(tr("The patient's left on the left of axial and coronal slices"));
    // A region's outline is in shown pixels, and the other convention puts other stored pixels
    // under them. It is therefore cleared before the slice is shown anew.
    connect(neurological_, &QAction::toggled, this, [this](bool on) {
        convention_ = on ? ViewConvention::Neurological : ViewConvention::Radiological;
        setRegion(QPolygonF());
        showSlice();
    });
    viewMenu->addSeparator();
    viewMenu->addAction(neurological_);
    QMenu *regionMenu = menuBar()->addMenu(tr("Re&gion"));
    regionMenu->addActions(toolGroup->actions());
    regionMenu->addSeparator();
    regionMenu->addAction(clearRegion);
    regionMenu->addAction(copy);
    QMenu *pictureMenu = menuBar()->addMenu(tr("&Picture"));
    pictureMenu->addAction(save);
    for (QMenu *menu : {viewMenu, regionMenu, pictureMenu})
        addActions(menu->actions());
}

void MapsWindow::buildColourBar()
{
    // On a row of its own, so that the tools do not widen the window.
    addToolBarBreak();
    QToolBar *bar = addToolBar(tr("Colours"));
    bar->setObjectName(QStringLiteral("colourToolBar"));
    colourMapBox_->setObjectName(QStringLiteral("colourMapBox"));
    // Each entry carries its ColourMap as a number; the choice is read back from that and
    // showColourWindow finds the entry by it, so the order of the entries does not matter.
    for (ColourMap map : kColourMaps)
        colourMapBox_->addItem(QString::fromLatin1(colourMapName(map)), int(map));
    levelField_->setObjectName(QStringLiteral("levelField"));
    widthField_->setObjectName(QStringLiteral("widthField"));
    for (QLineEdit *field : {levelField_, widthField_}) {
        auto *validator = new QDoubleValidator(field);
        // The C locale here matches takeColourFields, which reads with it, and numberText, which
        // writes a decimal point whatever the user's language.
        validator->setLocale(QLocale::c());
        field->setValidator(validator);
        field->setMaximumWidth(90);
        connect(field, &QLineEdit::editingFinished, this, &MapsWindow::takeColourFields);
    }
    levelField_->setToolTip(tr("Level: the value in the middle of the colours"));
    widthField_->setToolTip(tr("Width: the values the colours span"));
    bar->addWidget(new QLabel(tr(" Colours ")));
    bar->addWidget(colourMapBox_);
    bar->addWidget(new QLabel(tr("  Level ")));
    bar->addWidget(levelField_);
    bar->addWidget(new QLabel(tr("  Width ")));
    bar->addWidget(widthField_);
    bar->addAction(findChild<QAction *>(QStringLiteral("actionResetColours")));
    // activated comes only from the user's choice, not from setCurrentIndex, so showColourWindow
    // can set the box without changing a view.
    connect(colourMapBox_, QOverload<int>::of(&QComboBox::activated), this, [this] {
        if (MapPictureView *v = currentView())
            v->setColourMap(ColourMap(colourMapBox_->currentData().toInt()));
    });
}

void MapsWindow::shareCommands(const QList<QAction *> &commands)
{
    // The menu is created at the first call and put before the others; later calls only refill it.
    // On an empty menu bar value(0) is null, and insertMenu then appends.
    if (!commandsMenu_) {
        commandsMenu_ = new QMenu(tr("Relaxogram"), this);
        menuBar()->insertMenu(menuBar()->actions().value(0), commandsMenu_);
    }
    // QMenu::clear deletes only actions that the menu itself owns, so commands owned elsewhere
    // outlive it.
    commandsMenu_->clear();
    commandsMenu_->addActions(commands);
    // The shortcuts of an action work in every window the action is added to.
    addActions(commands);
}

void MapsWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // On a small screen the panel gives way to the map, down to a narrow column.
    const int panel = std::clamp(width() - centralWidget()->sizeHint().width() - 8, 180,
                                 std::max(180, regionDock_->widget()->maximumWidth()));
    resizeDocks({regionDock_}, {panel}, Qt::Horizontal);
}

QSize MapsWindow::sizeHint() const
{
    // The map at its own size beside the whole panel: the layout's own
    // hint gives the panel its room and the map what is left.
    const QSize hint = QMainWindow::sizeHint();
    // The 8 is the same as in resizeEvent, so that at this width the panel is left its full
    // preferred width.
    const int width = centralWidget()->sizeHint().width() + regionDock_->sizeHint().width() + 8;
    return QSize(std::max(hint.width(), width), hint.height());
}

// With no tab the index is -1, the tab widget returns null and the cast passes it on. Callers that
// may run without maps have to test for that.
MapPictureView *MapsWindow::view(int index) const { return qobject_cast<MapPictureView *>(tabs_->widget(index)); }

MapPictureView *MapsWindow::currentView() const { return view(tabs_->currentIndex()); }

// Returns to the state without maps. The chosen tool and the view convention stay, and showMaps
// applies them to the next maps.
void MapsWindow::clear()
{
    while (tabs_->count() > 0) {
        QWidget *old = tabs_->widget(0);
        tabs_->removeTab(0);
        // removeTab only takes the page out and does not delete it, so the view has to be deleted
        // here.
        delete old;
    }
    maps_ = ShownMaps();
    directory_.clear();
    slice_ = 0;
    region_.clear();
    regionPixels_.clear();
    // The statistics belong to the region and the maps just dropped; the call at the end then
    // empties the table, as there are no tabs.
    statistics_.clear();
    sliceRow_->hide();
    setWindowTitle(QStringLiteral("Maps"));
    statusBar()->clearMessage();
    showRegionStatistics();
}

void MapsWindow::showMaps(ShownMaps maps, const QString &directory)
{
    // Read before clear removes the tabs, so that a new run opens on the tab the user was looking
    // at. With no tabs the index is -1, which becomes 0.
    const int tab = std::max(0, tabs_->currentIndex());
    clear();
    maps_ = std::move(maps);
    directory_ = directory;
    // Tabs are added in the order of maps_.maps, and later code relies on tab i showing map i. The
    // views have no slice until showSlice below gives them one.
    for (const ShownMap &map : maps_.maps) {
        auto *view = new MapPictureView(map.title, map.unit, map.colours);
        const ValueWindow window = openingWindow(map, maps_);
        // Sets the current window as well as the one to return to.
        view->setDefaultColourWindow(window.low, window.high);
        view->setTool(tool_);
        connect(view, &MapPictureView::pixelHovered, this,
                [this](int row, int column) { statusBar()->showMessage(cursorText(row, column)); });
        connect(view, &MapPictureView::hoverLeft, statusBar(), &QStatusBar::clearMessage);
        connect(view, &MapPictureView::placementChanged, this, [this, view] { followPlacement(view); });
        // The fields show one view only, so a change in a view that is not in front must not
        // overwrite them.
        connect(view, &MapPictureView::colourWindowChanged, this, [this, view] {
            if (view == currentView())
                showColourWindow();
        });
        // A region drawn in one map is set in all of them, including the one it came from.
        connect(view, &MapPictureView::regionDrawn, this, &MapsWindow::setRegion);
        tabs_->addTab(view, map.title);
    }
    // The new run may have fewer maps than the last one; the index is then cut to the last tab.
    tabs_->setCurrentIndex(std::min(tab, tabs_->count() - 1));
    // A scan opens at its middle slice, as viewers open a volume.
    slice_ = slices() / 2;
    // Signals are held back because setRange and setValue may both change the value, and each
    // change would call setSlice before the slice is shown below.
    sliceSlider_->blockSignals(true);
    sliceSlider_->setRange(0, slices() - 1);
    sliceSlider_->setValue(slice_);
    sliceSlider_->blockSignals(false);
    sliceRow_->setVisible(slices() > 1);
    nextSlice_->setEnabled(slices() > 1);
    previousSlice_->setEnabled(slices() > 1);
    showSlice();
    showColourWindow();
    setWindowTitle(QStringLiteral("Maps of %1").arg(directory));
    QStringList notes;
    for (const std::string &note : maps_.notes)
        notes << QString::fromStdString(note);
    // The first message for the pixel under the mouse replaces the notes, so the tool tip keeps
    // them within reach.
    statusBar()->showMessage(notes.join(QStringLiteral("; ")));
    statusBar()->setToolTip(notes.join('\n'));
}

void MapsWindow::setSlice(int k)
{
    // Stopping at the same index also saves redrawing each map when nothing changes.
    if (isEmpty() || k < 0 || k >= slices() || k == slice_)
        return;
    slice_ = k;
    // The slice may come from a key and not from the slider, so the slider is moved along, without
    // its signal calling back here.
    sliceSlider_->blockSignals(true);
    sliceSlider_->setValue(k);
    sliceSlider_->blockSignals(false);
    // The region stays where it is in shown pixels, and showSlice works out its statistics for the
    // new slice.
    showSlice();
}

void MapsWindow::showSlice()
{
    // One view description serves all maps. On a grid it comes from the geometry and the
    // convention; otherwise each map is shown whole, with the size taken from the first, or 1 by 1
    // when there is none. The leading :: is needed because the variable hides the function of the
    // same name.
    const SliceView sliceView =
        maps_.onGrid ? ::sliceView(maps_.geometry.grid, convention_)
                     : plainSliceView(isEmpty() ? 1 : maps_.maps.front().grid.rows,
                                      isEmpty() ? 1 : maps_.maps.front().grid.columns);
    QStringList caption;
    if (slices() > 1)
        caption << tr("slice k = %1 of 0 to %2").arg(slice_).arg(slices() - 1);
    if (maps_.onGrid)
        caption << QString::fromLatin1(conventionName(convention_));
    // Without a grid the convention plays no part in how the maps are shown, so there is nothing
    // to switch.
    neurological_->setEnabled(maps_.onGrid);
    sliceLabel_->setText(tr("Slice k = %1 of 0 to %2").arg(slice_).arg(slices() - 1));
    for (int i = 0; i < tabs_->count(); ++i) {
        const MapGrid &grid = maps_.maps[std::size_t(i)].grid;
        view(i)->setSlice(maps_.onGrid ? mapSlice(grid, maps_.geometry, slice_) : grid, sliceView,
                          caption.join(QStringLiteral(", ")));
    }
    // Has to come after the loop, since it reads the new slice values and the slice view back from
    // the views.
    showRegionStatistics();
}

// Keeps all maps on the same spot and zoom. setPlacement sends no signal, so the views do not
// answer one another, and a fitted placement makes each view fit its own size.
void MapsWindow::followPlacement(MapPictureView *from)
{
    for (int i = 0; i < tabs_->count(); ++i)
        if (view(i) != from)
            view(i)->setPlacement(from->placement());
}

void MapsWindow::setTool(MapPictureView::Tool tool)
{
    // Remembered here as well, so that views created by a later showMaps start with the same tool.
    tool_ = tool;
    for (int i = 0; i < tabs_->count(); ++i)
        view(i)->setTool(tool);
}

void MapsWindow::showColourWindow()
{
    const MapPictureView *v = currentView();
    levelField_->setEnabled(v);
    widthField_->setEnabled(v);
    if (!v)
        return;
    // A window of 20 to 100 shows as level 60 and width 80. Setting the text does not emit
    // editingFinished, so takeColourFields is not called by this.
    levelField_->setText(numberText((v->low() + v->high()) / 2.0));
    widthField_->setText(numberText(v->high() - v->low()));
    colourMapBox_->setCurrentIndex(colourMapBox_->findData(int(v->colourMap())));
}

void MapsWindow::takeColourFields()
{
    MapPictureView *v = currentView();
    if (!v)
        return;
    bool levelOk = false, widthOk = false;
    const double level = QLocale::c().toDouble(levelField_->text(), &levelOk);
    const double width = QLocale::c().toDouble(widthField_->text(), &widthOk);
    // The reverse of showColourWindow: level 60 and width 80 give 20 to 100. A width of zero is
    // accepted, a negative one is not.
    if (levelOk && widthOk && width >= 0.0 && std::isfinite(level) && std::isfinite(width))
        v->setColourWindow(level - width / 2.0, level + width / 2.0);
    // Runs in either case: after a rejected entry it puts the values in force back into both
    // fields.
    showColourWindow();
}

// The outline is in shown pixels and the views share one slice view, so the same polygon covers
// the same stored pixels in each map.
void MapsWindow::setRegion(const QPolygonF &outline)
{
    region_ = outline;
    for (int i = 0; i < tabs_->count(); ++i)
        view(i)->setRegion(outline);
    showRegionStatistics();
}

void MapsWindow::showRegionStatistics()
{
    const int count = tabs_->count();
    const SliceView *sliceView = count > 0 ? &view(0)->sliceView() : nullptr;
    // Worked out once with the first view, since showSlice gives all views the same slice view.
    // The indices are then applied to the values of each map.
    regionPixels_ = sliceView ? pixelsInside(region_, *sliceView) : std::vector<std::size_t>();
    statistics_.clear();
    regionTable_->setRowCount(count);
    QStringList rowNames;
    for (int i = 0; i < count; ++i) {
        const MapPictureView *v = view(i);
        rowNames << (v->unit().isEmpty() ? v->title() : QStringLiteral("%1 (%2)").arg(v->title(), v->unit()));
        // Without a region statistics_ stays empty; with one it holds an entry for each map, in
        // the order of the tabs.
        if (!region_.isEmpty())
            statistics_.push_back(::regionStatistics(v->map().values, regionPixels_));
        // Points into the vector only until the next turn of the loop, where push_back may move
        // the entries.
        const RegionStatistics *s = region_.isEmpty() ? nullptr : &statistics_.back();
        // A region without usable pixels shows a count of 0 and leaves the other cells blank;
        // without a region the count is blank too.
        const QString cells[] = {s && s->pixels ? numberText(s->mean) : QString(),
                                 s && s->pixels ? numberText(s->standardDeviation) : QString(),
                                 s && s->pixels ? numberText(s->median) : QString(),
                                 s ? QString::number(qulonglong(s->pixels)) : QString()};
        for (int c = 0; c < 4; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one that was in the cell.
            regionTable_->setItem(i, c, item);
        }
    }
    regionTable_->setVerticalHeaderLabels(rowNames);
    if (count == 0)
        regionLabel_->setText(tr("No maps on show."));
    else if (region_.isEmpty())
        regionLabel_->setText(tr("Draw a region with the Rectangle or Freehand tool (left button) to see its "
                                 "mean, SD, median and pixel count in every map."));
    else
        regionLabel_->setText(tr("%1 pixels in the region%2. SD is the sample standard deviation; pixels "
                                 "outside the mask are left out.")
                                  .arg(qulonglong(regionPixels_.size()))
                                  .arg(slices() > 1 ? tr(" on slice %1").arg(slice_) : QString()));
}

// Copies the text of the table's cells, so the clipboard holds the same rounded numbers as the
// panel. Tabs and line ends let a spreadsheet split it into cells, and empty cells are kept so
// that the columns stay in line.
void MapsWindow::copyStatistics()
{
    QStringList lines{QStringLiteral("map\tmean\tSD\tmedian\tpixels")};
    for (int r = 0; r < regionTable_->rowCount(); ++r) {
        QStringList cells{regionTable_->verticalHeaderItem(r) ? regionTable_->verticalHeaderItem(r)->text()
                                                              : QString()};
        for (int c = 0; c < regionTable_->columnCount(); ++c)
            cells << (regionTable_->item(r, c) ? regionTable_->item(r, c)->text() : QString());
        lines << cells.join('\t');
    }
    QApplication::clipboard()->setText(lines.join('\n') + '\n');
}

QString MapsWindow::valueText(double value, const QString &unit)
{
    if (!std::isfinite(value))
        return QStringLiteral("no value");
    const QString text = numberText(value);
    return unit.isEmpty() ? text : text + ' ' + unit;
}

QString MapsWindow::cursorText(int row, int column) const
{
    if (isEmpty())
        return QString();
    QString where;
    if (maps_.onGrid) {
        // The map row counts through the slices stacked one after another: with 64 rows in a
        // slice, row 10 of slice 3 is map row 3 * 64 + 10 = 202.
        const int ny = maps_.geometry.grid.dims[1];
        where = tr("voxel %1, %2, %3 (map row %4, column %1)")
                    .arg(column)
                    .arg(row)
                    .arg(slice_)
                    .arg(slice_ * ny + row);
    } else {
        where = tr("row %1, column %2").arg(row).arg(column);
    }
    QStringList values;
    for (int i = 0; i < tabs_->count(); ++i) {
        const MapPictureView *v = view(i);
        // Row and column refer to the slice each view holds, not to the whole stacked map, so the
        // same pair is read from every view.
        values << v->title() + ' ' + valueText(v->map().at(row, column), v->unit());
    }
    return where + QStringLiteral(": ") + values.join(QStringLiteral(", "));
}

QString MapsWindow::suggestedPicturePath() const
{
    const MapPictureView *v = currentView();
    const QString base = v ? maps_.maps[std::size_t(tabs_->currentIndex())].baseName : QStringLiteral("map");
    // Padded to three digits so that file names sort in slice order: slice 7 gives "_slice007".
    // With a single slice the part is left out.
    const QString slice = slices() > 1 ? QStringLiteral("_slice%1").arg(slice_, 3, 10, QChar('0')) : QString();
    return directory_ + '/' + base + slice + QStringLiteral(".png");
}

bool MapsWindow::savePicture(const QString &path)
{
    MapPictureView *v = currentView();
    if (!v)
        return false;
    // Saves the view as it stands, with title, letters, colour bar and region, at its size on the
    // screen. The format is named, so it does not depend on the path's ending.
    const bool saved = v->shownPicture().save(path, "PNG");
    statusBar()->showMessage(saved ? tr("Saved the %1 picture to %2.").arg(v->title(), path)
                                   : tr("The picture could not be saved to %1.").arg(path));
    return saved;
}

void MapsWindow::askAndSavePicture()
{
    // Tested before the path is asked for, so that no dialog opens when there is nothing to save.
    if (!currentView())
        return;
    QString path = chooseSavePath_(suggestedPicturePath());
    if (path.isEmpty())
        return;
    // A name ending in ".PNG" is left alone, while "liver" becomes "liver.png".
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    savePicture(path);
}
