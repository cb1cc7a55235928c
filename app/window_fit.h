#pragma once

// Windows that fit the screen they open on and open again where they were
// left. Every window of the program (the main window, the command builder,
// the chart, the licence and the dialogs) is handed to manage() once.

#include <QMargins>
#include <QRect>
#include <QString>

#include <functional>

class QBoxLayout;
class QScrollArea;
class QWidget;

#include <QList>

namespace windowfit
{

// A window's frame (its geometry with title bar and borders) made to fit
// `available`: no wider or taller than it, and moved inside it as far as
// needed; a frame that fits stays where it is.
QRect fit_frame(const QRect &frame, const QRect &available);

// From now on, each time the window is shown it opens with the size and
// position it had when it was last hidden (stored under `key` in the
// settings store's group "windows"), else with its own; either way fitted
// to the available area of its screen. Where that area is smaller than
// the window's minimum size, the minimum gives way: the window never
// reaches past the screen. The helper is a child of the window.
void manage(QWidget *window, const QString &key);

// Puts `boxes`, which follow each other in `layout`, into a scroll area in
// their place. Where the window has room they show whole; a box that opens
// makes the window taller as far as its screen allows, and beyond that the
// boxes scroll, so that what the layout holds after them (the log) keeps
// its minimum height. The area hides while every box is hidden.
QScrollArea *scroll_when_short(QBoxLayout *layout, const QList<QWidget *> &boxes);

// Keeps the window's minimum height within the available area of the
// screen it is on. `part` is what gives way: whenever the window's layout
// changes (a box opens, the font changes) or the window moves to another
// screen, `room` is told the height that the rest of the window, at its
// least, leaves for `part` on that screen, and sets the part's minimum from
// it. It is also told once at once.
void give_way(QWidget *window, QWidget *part, std::function<void(int room)> room);

// The frame's margins around the window's contents (the title bar and the
// borders), as far as they are known before the window is first shown.
QMargins frame_margins(const QWidget *window);

// The stored frame of a window, for tests; null when none is stored.
QRect stored_frame(const QString &key);

} // namespace windowfit
