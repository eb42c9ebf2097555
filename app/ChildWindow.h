#pragma once

// What the main window's child windows (PTZ pad, snapshot, recording
// calendar, day record grid) share besides their kind (Qt::Dialog or
// Qt::Tool over the main window, which the window system marks as the main
// window's transient; a plain Qt::Window it does not): closing on Escape,
// and a place beside the main window when they open. GUI thread only.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace app {

// Escape pressed anywhere in the window (and not taken by one of its
// controls) closes it.
void CloseOnEscape(QWidget* window);

// Where a window of that size stands by the main window's frame on a screen:
// right of it, else left of it, else centred on it (kept on the screen).
QPoint PlaceBeside(const QSize& size, const QRect& main, const QRect& screen);

// Shows the window beside the main window where the screen has room for it,
// else centred on the main window; one already shown is only raised.
void ShowBeside(QWidget* window, const QWidget* main);

}  // namespace app
