#pragma once

// Windows that fit the screen they open on and open again where they were
// left. Every window of the program (the main window, the command builder,
// the chart, the licence and the dialogs) is handed to manage() once.

#include <QRect>
#include <QString>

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

// The stored frame of a window, for tests; null when none is stored.
QRect stored_frame(const QString &key);

} // namespace windowfit
