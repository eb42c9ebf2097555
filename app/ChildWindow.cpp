#include "app/ChildWindow.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>

namespace app {

namespace {

constexpr int kGap = 8;

class EscapeCloses final : public QObject {
    Q_OBJECT
public:
    explicit EscapeCloses(QWidget* window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            m_window->close();
            return true;
        }
        return false;
    }

private:
    QWidget* m_window;
};

}  // namespace

QPoint PlaceBeside(const QSize& size, const QRect& main, const QRect& screen, const std::vector<QRect>& open) {
    const auto clear = [&open](const QRect& place) {
        return std::none_of(open.begin(), open.end(), [&place](const QRect& o) { return o.intersects(place); });
    };
    // The columns right and left of the main window: level with its top
    // (where the window may reach below the screen), else under a window
    // standing there, within the screen.
    std::vector<int> tops = {main.top()};
    for (const QRect& o : open) {
        if (o.bottom() + 1 + kGap > main.top()) tops.push_back(o.bottom() + 1 + kGap);
    }
    std::sort(tops.begin(), tops.end());
    for (const int x : {main.right() + 1 + kGap, main.left() - kGap - size.width()}) {
        if (x < screen.left() || x + size.width() > screen.right() + 1) continue;
        for (const int y : tops) {
            const QRect place(QPoint(x, y), size);
            if ((y == main.top() || place.bottom() <= screen.bottom()) && clear(place)) return place.topLeft();
        }
    }
    // Never above or left of the screen, where its title bar could not be reached.
    const auto onScreen = [&](QPoint at) {
        at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width())));
        at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height())));
        return at;
    };
    const QPoint centred = onScreen(main.center() - QPoint(size.width() / 2, size.height() / 2));
    // Over the main window then, clear of the others: the place nearest the
    // centre among those that touch the screen's or another window's edges.
    std::vector<int> xs = {centred.x(), screen.left(), main.left(), screen.right() + 1 - size.width()};
    std::vector<int> ys = {centred.y(), screen.top(), main.top(), screen.bottom() + 1 - size.height()};
    for (const QRect& o : open) {
        xs.insert(xs.end(), {o.left(), o.right() + 1 + kGap, o.left() - kGap - size.width()});
        ys.insert(ys.end(), {o.top(), o.bottom() + 1 + kGap, o.top() - kGap - size.height()});
    }
    // Of two as near, the higher, then the one more to the left.
    const auto rank = [&centred](const QPoint& p) {
        const int64_t dx = p.x() - centred.x(), dy = p.y() - centred.y();
        return std::tuple(dx * dx + dy * dy, p.y(), p.x());
    };
    std::optional<QPoint> nearest;
    for (const int x : xs) {
        for (const int y : ys) {
            const QRect place(QPoint(x, y), size);
            if (!screen.contains(place) || !clear(place)) continue;
            if (!nearest || rank(place.topLeft()) < rank(*nearest)) nearest = place.topLeft();
        }
    }
    if (nearest) return *nearest;
    // No room clear of them all: down and right of the centre, step by step,
    // until over no open window's corner (where its title begins), or until
    // the screen's corner stops it.
    const auto overACorner = [&](const QPoint& at) {
        const QRect place(at, size);
        return std::any_of(open.begin(), open.end(), [&place](const QRect& o) {
            return place.intersects(QRect(o.topLeft(), QSize(kCascadeStep, kCascadeStep)));
        });
    };
    QPoint at = centred;
    for (int step = 1; overACorner(at); ++step) {
        const QPoint next = onScreen(centred + QPoint(kCascadeStep, kCascadeStep) * step);
        if (next == at) break;
        at = next;
    }
    return at;
}

void CloseOnEscape(QWidget* window) { window->installEventFilter(new EscapeCloses(window)); }

void ShowBeside(QWidget* window, const QWidget* main) {
    const bool opening = !window->isVisible();
    window->show();
    // Placed once shown, at the size its layouts then give it.
    if (opening && main != nullptr) {
        const QScreen* screen = main->screen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
        std::vector<QRect> open;
        for (const QWidget* other : QApplication::topLevelWidgets()) {
            if (other != window && other != main && other->isVisible()) open.push_back(other->frameGeometry());
        }
        window->move(PlaceBeside(window->frameGeometry().size(), main->frameGeometry(), area, open));
    }
    window->raise();
    window->activateWindow();
}

}  // namespace app

#include "ChildWindow.moc"
