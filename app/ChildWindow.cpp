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

// Keeps a window centred on the main window while the main window moves or
// changes its size (the window manager places it after it is shown, so a
// window centred at start-up was centred on where it was not yet), until the
// window is moved otherwise: by the user, or by the window system. Where it
// stands is told by its inner top-left corner, which a window manager that
// adds its frame around a window leaves in place.
class StaysCentred final : public QObject {
    Q_OBJECT
public:
    StaysCentred(QWidget* window, QWidget* main) : QObject(window), m_window(window), m_main(main) {
        main->installEventFilter(this);
        window->installEventFilter(this);
    }

    // Centres the window now and follows the main window from here on.
    void centre() {
        m_window->move(centred());
        m_placed = m_window->geometry().topLeft();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The main window's moves and sizes, and the window's own moves (its
        // frame added around it); its size is the user's to change.
        const bool moved = event->type() == QEvent::Move || (watched == m_main && event->type() == QEvent::Resize);
        if (moved && (watched == m_main || watched == m_window) && m_window->isVisible() &&
            m_window->geometry().topLeft() == m_placed && m_window->pos() != centred()) {
            centre();
        }
        return false;
    }

private:
    QPoint centred() const {
        const QScreen* screen = m_main->screen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(QPoint(), QSize(1 << 20, 1 << 20));
        return CentredOn(m_window->frameGeometry().size(), m_main->frameGeometry(), area);
    }

    QWidget* m_window;
    const QWidget* m_main;
    QPoint m_placed;  // the window's inner corner where it was centred last
};

}  // namespace

namespace {

// Never above or left of the screen, where its title bar could not be reached.
QPoint KeptOnScreen(QPoint at, const QSize& size, const QRect& screen) {
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - size.width())));
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - size.height())));
    return at;
}

}  // namespace

QPoint CentredOn(const QSize& size, const QRect& main, const QRect& screen) {
    return KeptOnScreen(main.center() - QPoint(size.width() / 2, size.height() / 2), size, screen);
}

QPoint PlaceBeside(const QSize& size, const QRect& main, const QRect& screen, const std::vector<QRect>& open,
                   const std::vector<QRect>& keep) {
    const auto clearOf = [](const std::vector<QRect>& rects, const QRect& place) {
        return std::none_of(rects.begin(), rects.end(), [&place](const QRect& r) { return r.intersects(place); });
    };
    const auto clear = [&](const QRect& place) { return clearOf(open, place) && clearOf(keep, place); };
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
    const auto onScreen = [&](const QPoint& at) { return KeptOnScreen(at, size, screen); };
    const QPoint centred = CentredOn(size, main, screen);
    // Over the main window then, clear of the others: the place nearest the
    // centre among those that touch the screen's or another window's edges.
    std::vector<int> xs = {centred.x(), screen.left(), main.left(), screen.right() + 1 - size.width()};
    std::vector<int> ys = {centred.y(), screen.top(), main.top(), screen.bottom() + 1 - size.height()};
    for (const std::vector<QRect>* rects : {&open, &keep}) {
        for (const QRect& o : *rects) {
            xs.insert(xs.end(), {o.left(), o.right() + 1 + kGap, o.left() - kGap - size.width()});
            ys.insert(ys.end(), {o.top(), o.bottom() + 1 + kGap, o.top() - kGap - size.height()});
        }
    }
    // Of two as near, the higher, then the one more to the left.
    const auto rank = [&centred](const QPoint& p) {
        const int64_t dx = p.x() - centred.x(), dy = p.y() - centred.y();
        return std::tuple(dx * dx + dy * dy, p.y(), p.x());
    };
    // Clear of the controls to keep as well where it can be, else of the open
    // windows alone.
    for (const bool keeping : {true, false}) {
        std::optional<QPoint> nearest;
        for (const int x : xs) {
            for (const int y : ys) {
                const QRect place(QPoint(x, y), size);
                if (!screen.contains(place) || !clearOf(open, place) || (keeping && !clearOf(keep, place))) continue;
                if (!nearest || rank(place.topLeft()) < rank(*nearest)) nearest = place.topLeft();
            }
        }
        if (nearest) return *nearest;
    }
    // No room clear of them all: down and right of the centre, step by step,
    // until over no open window's corner (where its title begins) nor a
    // control to keep, or until the screen's corner stops it; where it stops
    // over a corner, the first step over none.
    const auto overACorner = [&](const QPoint& at) {
        const QRect place(at, size);
        return std::any_of(open.begin(), open.end(), [&place](const QRect& o) {
            return place.intersects(QRect(o.topLeft(), QSize(kCascadeStep, kCascadeStep)));
        });
    };
    const auto cascaded = [&](const auto& covers) {
        QPoint at = centred;
        for (int step = 1; covers(at); ++step) {
            const QPoint next = onScreen(centred + QPoint(kCascadeStep, kCascadeStep) * step);
            if (next == at) break;
            at = next;
        }
        return at;
    };
    const QPoint at = cascaded([&](const QPoint& p) { return overACorner(p) || !clearOf(keep, QRect(p, size)); });
    return overACorner(at) ? cascaded(overACorner) : at;
}

Placement PlaceAmong(const QSize& size, const QRect& main, const QRect& screen, const std::vector<QRect>& open,
                     const std::vector<QRect>& keep) {
    const auto apart = [](const std::vector<QRect>& frames) {
        for (size_t i = 0; i < frames.size(); ++i) {
            for (size_t j = i + 1; j < frames.size(); ++j) {
                if (frames[i].intersects(frames[j])) return false;
            }
        }
        return true;
    };
    const QPoint place = PlaceBeside(size, main, screen, open, keep);
    std::vector<QRect> all = open;
    all.emplace_back(place, size);
    if (apart(all)) return {place, open};
    // Laid out anew: the new window as if alone, then the open ones, the
    // largest first (the hardest to fit), each clear of those placed before.
    std::vector<QRect> placed = {QRect(PlaceBeside(size, main, screen, {}, keep), size)};
    std::vector<size_t> order(open.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&open](size_t a, size_t b) {
        return int64_t{open[a].width()} * open[a].height() > int64_t{open[b].width()} * open[b].height();
    });
    std::vector<QRect> moved = open;
    for (const size_t i : order) {
        moved[i] = QRect(PlaceBeside(open[i].size(), main, screen, placed, keep), open[i].size());
        placed.push_back(moved[i]);
    }
    if (!apart(placed) ||
        !std::all_of(placed.begin(), placed.end(), [&screen](const QRect& r) { return screen.contains(r); })) {
        return {place, open};
    }
    return {placed.front().topLeft(), moved};
}

void CloseOnEscape(QWidget* window) { window->installEventFilter(new EscapeCloses(window)); }

void ShowBeside(QWidget* window, const QWidget* main, const std::vector<const QWidget*>& keep) {
    const bool opening = !window->isVisible();
    window->show();
    // Placed once shown, at the size its layouts then give it.
    if (opening && main != nullptr) {
        const QScreen* screen = main->screen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
        std::vector<QWidget*> others;
        std::vector<QRect> open;
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other != window && other != main && other->isVisible()) {
                others.push_back(other);
                open.push_back(other->frameGeometry());
            }
        }
        std::vector<QRect> kept;
        for (const QWidget* control : keep) {
            if (control->isVisible()) kept.emplace_back(control->mapToGlobal(QPoint(0, 0)), control->size());
        }
        const Placement placement = PlaceAmong(window->frameGeometry().size(), main->frameGeometry(), area, open, kept);
        for (size_t i = 0; i < others.size(); ++i) {
            if (placement.open[i] != open[i]) others[i]->move(placement.open[i].topLeft());
        }
        window->move(placement.place);
    }
    window->raise();
    window->activateWindow();
}

void ShowCentred(QWidget* window, QWidget* main) {
    const bool opening = !window->isVisible();
    window->show();
    // Placed once shown, at the size its layouts then give it.
    if (opening && main != nullptr) {
        auto* centred = window->findChild<StaysCentred*>(QString(), Qt::FindDirectChildrenOnly);
        if (centred == nullptr) centred = new StaysCentred(window, main);
        centred->centre();
    }
    window->raise();
    window->activateWindow();
}

}  // namespace app

#include "ChildWindow.moc"
