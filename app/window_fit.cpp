#include "app/window_fit.h"

#include "link/settings_store.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace windowfit
{

namespace
{

QSettings store()
{
    return settings_store::open();
}

QString frame_key(const QString &key)
{
    return QStringLiteral("windows/") + key + QStringLiteral("/frame");
}

QString maximized_key(const QString &key)
{
    return QStringLiteral("windows/") + key + QStringLiteral("/maximized");
}

class Fitter : public QObject
{
public:
    Fitter(QWidget *window, const QString &key) : QObject(window), window(window), key(key)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Minimizing and restoring by the desktop come as spontaneous events:
        // the window keeps its place through them.
        if (watched != window || event->spontaneous())
            return false;
        if (event->type() == QEvent::Show && !shown) {
            shown = true;
            place();
        } else if (event->type() == QEvent::Hide && shown) {
            shown = false;
            remember();
        }
        return false;
    }

private:
    void place()
    {
        const QMargins margins = frame_margins(window);
        const QSettings settings = store();
        const QRect stored = settings.value(frame_key(key)).toRect();
        QRect frame = window->geometry().marginsAdded(margins);
        if (stored.isValid())
            frame = stored;
        // The screen the window was left on, if it is still there.
        QScreen *screen = stored.isValid() ? QGuiApplication::screenAt(stored.center()) : nullptr;
        if (!screen)
            screen = window->screen();
        if (!screen)
            return;
        const QRect available = screen->availableGeometry();
        if (!stored.isValid() && !available.contains(frame.center())) {
            // Never placed: in the middle of the screen.
            frame.moveCenter(available.center());
        }
        // A frame left smaller than the window's minimum (on a smaller
        // screen) grows to it again where this screen has the room.
        const QSize minimum = window->minimumSize();
        frame.setSize(frame.size().expandedTo(
            minimum.grownBy(margins).boundedTo(available.size()).expandedTo(QSize(1, 1))));
        const QRect fitted = fit_frame(frame, available);
        const QSize contents = fitted.marginsRemoved(margins).size();
        if (minimum.width() > contents.width() || minimum.height() > contents.height())
            window->setMinimumSize(minimum.boundedTo(contents));
        window->resize(contents);
        window->move(fitted.topLeft());
        if (settings.value(maximized_key(key)).toBool())
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
    }

    void remember()
    {
        QSettings settings = store();
        const bool maximized = window->isMaximized();
        const QRect normal = maximized ? window->normalGeometry() : window->geometry();
        if (!normal.isValid())
            return;
        settings.setValue(frame_key(key), normal.marginsAdded(frame_margins(window)));
        settings.setValue(maximized_key(key), maximized);
    }

    QWidget *window;
    QString key;
    bool shown = false;
};

// As tall as the boxes in it are now: QScrollArea keeps the size its
// widget had the first time it was asked, with every box still closed.
class BoxArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const QSize inner = widget()->sizeHint();
        return QSize(inner.width() + verticalScrollBar()->sizeHint().width(), inner.height()) +
               QSize(2 * frameWidth(), 2 * frameWidth());
    }
};

// Shows the scroll area while a box is shown, and asks for room when one
// opens.
class BoxWatcher : public QObject
{
public:
    BoxWatcher(QScrollArea *area, const QList<QWidget *> &boxes)
        : QObject(area), area(area), boxes(boxes)
    {
        for (QWidget *box : boxes)
            box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            const bool any = std::any_of(boxes.begin(), boxes.end(),
                                         [](const QWidget *box) { return !box->isHidden(); });
            area->setVisible(any);
            area->updateGeometry();
            if (event->type() == QEvent::ShowToParent)
                // Once the layout has placed the box.
                QTimer::singleShot(0, this, [this] { make_room(); });
        }
        return false;
    }

private:
    void make_room()
    {
        QWidget *window = area->window();
        if (!window->isVisible() || window->isMaximized() || window->isFullScreen() ||
            !area->widget())
            return;
        const int missing = area->widget()->sizeHint().height() - area->viewport()->height();
        QScreen *screen = window->screen();
        if (missing <= 0 || !screen)
            return;
        const QRect frame = window->frameGeometry();
        const QRect fitted =
            fit_frame(frame.adjusted(0, 0, 0, missing), screen->availableGeometry());
        if (fitted.height() <= frame.height())
            return;
        window->resize(window->width(), window->height() + fitted.height() - frame.height());
        window->move(fitted.topLeft());
    }

    QScrollArea *area;
    QList<QWidget *> boxes;
};

// Tells the part that gives way how much room the rest of the window
// leaves it, each time that may have changed.
class GiveWay : public QObject
{
public:
    GiveWay(QWidget *window, QWidget *part, std::function<void(int)> room)
        : QObject(window), window(window), part(part), room(std::move(room))
    {
        window->installEventFilter(this);
        tell();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != window)
            return false;
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            tell();
            fit();
            break;
        case QEvent::Show:
            // Only now has the window a handle to say it moved screens.
            if (QWindow *handle = window->windowHandle(); handle && !watching) {
                watching = true;
                connect(handle, &QWindow::screenChanged, this, [this] {
                    tell();
                    fit();
                });
            }
            // Before the window is placed (this filter comes first), so
            // that it is placed with the least size it has on this screen.
            tell();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void tell()
    {
        const QScreen *screen = window->screen();
        if (!screen)
            return;
        const QMargins margins = frame_margins(window);
        const int available =
            screen->availableGeometry().height() - margins.top() - margins.bottom();
        // The window's least height is the part's and the rest's together.
        // Once the part changed, the boxes between it and the window still
        // hold its old size until they are laid out again: they are asked
        // afresh, and the room told again.
        for (int round = 0; round < 3; ++round) {
            const int before = part->minimumSizeHint().height();
            room(available - (window->minimumSizeHint().height() - before));
            if (part->minimumSizeHint().height() == before)
                break;
            for (QWidget *box = part->parentWidget(); box && box != window;
                 box = box->parentWidget())
                box->updateGeometry();
        }
        // A window on screen takes its new least size now.
        QLayout *layout = window->layout();
        if (window->isVisible() && layout && window->minimumSize() != window->minimumSizeHint()) {
            layout->invalidate();
            layout->activate();
        }
    }

    // A part shown at once (a box opened) made the window as tall as its
    // least size was before the part gave way: back within the screen.
    void fit()
    {
        const QScreen *screen = window->screen();
        if (!screen || !window->isVisible() || window->isMaximized() || window->isFullScreen())
            return;
        const QRect frame = window->frameGeometry();
        const QRect fitted = fit_frame(frame, screen->availableGeometry());
        if (fitted == frame)
            return;
        window->resize(fitted.marginsRemoved(frame_margins(window)).size());
        window->move(fitted.topLeft());
    }

    QWidget *window;
    QWidget *part;
    std::function<void(int)> room;
    bool watching = false;
};

} // namespace

// Before a window is first mapped the desktop has not said its frame; the
// title bar is then reckoned at the style's height, so that the frame still
// fits.
QMargins frame_margins(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    if (!known.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        return known;
    return QMargins(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
}

void give_way(QWidget *window, QWidget *part, std::function<void(int)> room)
{
    new GiveWay(window, part, std::move(room));
}

QScrollArea *scroll_when_short(QBoxLayout *layout, const QList<QWidget *> &boxes)
{
    if (boxes.isEmpty())
        return nullptr;
    const int at = layout->indexOf(boxes.first());
    auto *area = new BoxArea(layout->parentWidget());
    area->setObjectName(QStringLiteral("toolBoxArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As tall as the boxes where there is room; it gives way to the log
    // down to two lines of text and its scroll bar.
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    area->setMinimumHeight(2 * area->fontMetrics().height());
    auto *inner = new QWidget(area);
    inner->setObjectName(QStringLiteral("toolBoxes"));
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(layout->spacing());
    for (QWidget *box : boxes) {
        layout->removeWidget(box);
        column->addWidget(box);
    }
    column->addStretch();
    area->setWidget(inner);
    layout->insertWidget(at, area);
    area->setVisible(std::any_of(boxes.begin(), boxes.end(),
                                 [](const QWidget *box) { return !box->isHidden(); }));
    new BoxWatcher(area, boxes);
    return area;
}

QRect fit_frame(const QRect &frame, const QRect &available)
{
    QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
    if (fitted.right() > available.right())
        fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom())
        fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left())
        fitted.moveLeft(available.left());
    if (fitted.top() < available.top())
        fitted.moveTop(available.top());
    return fitted;
}

void manage(QWidget *window, const QString &key)
{
    new Fitter(window, key);
}

QRect stored_frame(const QString &key)
{
    return store().value(frame_key(key)).toRect();
}

} // namespace windowfit
