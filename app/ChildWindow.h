#pragma once

// What the main window's child windows (PTZ pad, snapshot, recording
// calendar, day record grid) share besides their kind (Qt::Dialog or
// Qt::Tool over the main window, which the window system marks as the main
// window's transient; a plain Qt::Window it does not): closing on Escape,
// and a place beside the main window when they open. GUI thread only.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace app {

// Escape pressed anywhere in the window (and not taken by one of its
// controls) closes it.
void CloseOnEscape(QWidget* window);

// How far each window opened over others moves down and right from them, so
// that their corners (where their titles begin) stay in sight.
constexpr int kCascadeStep = 28;

// Where a window of that size opens by the main window's frame on a screen,
// clear of the frames of the windows open already: in the column right of
// the main window, else left of it, level with its top or else under the
// windows standing there; where neither column has room, over the main
// window as near its centre as the open ones let it; where the screen has no
// room clear of them all, centred on the main window and moved down and
// right by kCascadeStep until it is over the corner of no open window. So
// none hides another. Over the main window it keeps clear of the controls in
// keep (the buttons the user needs next) wherever the screen lets it.
QPoint PlaceBeside(const QSize& size, const QRect& main, const QRect& screen, const std::vector<QRect>& open = {},
                   const std::vector<QRect>& keep = {});

// Where a window of that size stands centred on the main window's frame,
// moved as little as keeps it within the screen.
QPoint CentredOn(const QSize& size, const QRect& main, const QRect& screen);

// Where a window of that size opens among the program's windows open there
// (their frames): its place, and the frames of the open ones after it has
// opened. Where PlaceBeside finds it a place clear of them all, none of them
// moves. Where it finds none (the window would be
// cascaded over them), but the screen has room for them all apart, the new
// window takes the place it would have alone and the open ones move, the
// largest first, each to its place beside or over the main window clear of
// those placed before, so that none hides another. Else the new one is
// cascaded and none moves.
struct Placement {
    QPoint place;
    std::vector<QRect> open;
};
Placement PlaceAmong(const QSize& size, const QRect& main, const QRect& screen, const std::vector<QRect>& open,
                     const std::vector<QRect>& keep = {});

// Shows the window beside the main window, clear of the other windows of the
// program open there (see PlaceAmong, which may move them); one already shown
// is only raised. None covers the controls in keep (of the main window)
// where the screen has room for that.
void ShowBeside(QWidget* window, const QWidget* main, const std::vector<const QWidget*>& keep = {});

// Shows the window centred on the main window (CentredOn) when it opens;
// one already shown is only raised. While it is open it stays centred when
// the main window moves or changes its size (as when the window manager
// places a main window shown a moment before), until it is moved otherwise.
// The same main window for every call of one window.
void ShowCentred(QWidget* window, QWidget* main);

}  // namespace app
