/*
 * Turns a set of maps into tabs and routes each view's hover signals to the status bar. showMapSet
 * drives this: it empties the tabs, then builds, connects and adds one view per map, using the
 * static helpers for style and hover text. The tab widget is the only record of the views, so
 * view() looks them up there.
 */
#include "mapsWindow.h"

#include "mapPictureView.h"

#include <QStatusBar>
#include <QTabWidget>

MapsWindow::MapsWindow(QWidget *parent) : QMainWindow(parent, Qt::Window), tabs_(new QTabWidget(this))
{
    setObjectName(QStringLiteral("mapsWindow"));
    setCentralWidget(tabs_);
    statusBar();  // created now, so the window's size takes it into account
}

// Gives null for an index without a tab, because widget() returns null there and the cast passes
// it on.
MapPictureView *MapsWindow::view(int index) const
{
    return qobject_cast<MapPictureView *>(tabs_->widget(index));
}

// Six significant digits are kept: 1234.5678 with unit ms ends in "1234.57 ms".
QString MapsWindow::pixelText(const QString &title, const QString &unit, int row, int column,
                              double value)
{
    // The value as the map file holds it.
    QString text = QStringLiteral("%1 map, row %2, column %3: %4")
                       .arg(title)
                       .arg(row)
                       .arg(column)
                       .arg(QString::number(value, 'g', 6));
    return unit.isEmpty() ? text : text + ' ' + unit;
}

PictureStyle MapsWindow::pictureStyle(const MapKind &kind)
{
    PictureStyle style;
    style.unit = QString::fromUtf8(shownUnit(kind));
    return style;
}

void MapsWindow::showMapSet(const MapSet &set, const QString &directory)
{
    // removeTab does not delete the page, so the old view is deleted separately.
    while (tabs_->count() > 0) {
        QWidget *old = tabs_->widget(0);
        tabs_->removeTab(0);
        delete old;
    }
    // Maps and kinds are paired by index; the loop stops at the shorter list.
    for (std::size_t i = 0; i < set.maps.size() && i < mapKinds().size(); ++i) {
        const QString title = QString::fromUtf8(mapKinds()[i].title);
        const PictureStyle style = pictureStyle(mapKinds()[i]);
        auto *view = new MapPictureView(set.maps[i], title, style, kPictureSide);
        // title and unit are captured by copy because these locals end with each pass, while the
        // connection lasts as long as the view.
        connect(view, &MapPictureView::pixelHovered, this,
                [this, title, unit = style.unit](int row, int column, double value) {
                    statusBar()->showMessage(pixelText(title, unit, row, column, value));
                });
        connect(view, &MapPictureView::hoverLeft, statusBar(), &QStatusBar::clearMessage);
        tabs_->addTab(view, title);
    }
    setWindowTitle(QStringLiteral("Maps of %1").arg(directory));
    adjustSize();
}
