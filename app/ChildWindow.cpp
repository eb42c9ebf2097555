#include "app/ChildWindow.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace app {

namespace {

constexpr int kGap = 8;

class EscapeCloses final : public QObject {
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

QPoint PlaceBeside(const QSize& size, const QRect& main, const QRect& screen) {
    const int right = main.right() + 1 + kGap;
    if (right + size.width() <= screen.right() + 1) return {right, main.top()};
    const int left = main.left() - kGap - size.width();
    if (left >= screen.left()) return {left, main.top()};
    QPoint centred = main.center() - QPoint(size.width() / 2, size.height() / 2);
    // Never above or left of the screen, where its title bar could not be reached.
    centred.setX(std::max(screen.left(), std::min(centred.x(), screen.right() + 1 - size.width())));
    centred.setY(std::max(screen.top(), std::min(centred.y(), screen.bottom() + 1 - size.height())));
    return centred;
}

void CloseOnEscape(QWidget* window) { window->installEventFilter(new EscapeCloses(window)); }

void ShowBeside(QWidget* window, const QWidget* main) {
    const bool opening = !window->isVisible();
    window->show();
    // Placed once shown, at the size its layouts then give it.
    if (opening && main != nullptr) {
        const QScreen* screen = main->screen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
        window->move(PlaceBeside(window->frameGeometry().size(), main->frameGeometry(), area));
    }
    window->raise();
    window->activateWindow();
}

}  // namespace app
