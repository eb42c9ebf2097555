#include "app/platform/KeyHold.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>

namespace platform {

namespace {

// Keys that confirm or dismiss: held, they still do it once.
bool ActsOnce(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape; }

}  // namespace

KeyHoldFilter::KeyHoldFilter() {
    m_wait.setSingleShot(true);
    m_wait.setInterval(kPairWaitMs);
    connect(&m_wait, &QTimer::timeout, this, &KeyHoldFilter::sendHeld);
    QCoreApplication::instance()->installEventFilter(this);
}

// A release still held goes with the filter: its window may be going too.
KeyHoldFilter::~KeyHoldFilter() { QCoreApplication::instance()->removeEventFilter(this); }

KeyHoldFilter::Stroke KeyHoldFilter::StrokeOf(const QKeyEvent& event) {
    return {event.key(), event.nativeScanCode(), event.timestamp()};
}

bool KeyHoldFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWindowType()) return false;
    if (std::find(m_sending.begin(), m_sending.end(), event) != m_sending.end()) return false;
    auto* window = static_cast<QWindow*>(watched);
    const auto& key = *static_cast<const QKeyEvent*>(event);
    const bool taken = type == QEvent::KeyPress ? pressCame(window, key) : releaseCame(window, key);
    if (taken) event->accept();
    return taken;
}

bool KeyHoldFilter::releaseCame(QWindow* window, const QKeyEvent& release) {
    sendHeld();  // another key's, which came first
    if (release.isAutoRepeat()) return ActsOnce(release.key());
    m_held = Held{window, std::unique_ptr<QKeyEvent>(release.clone())};
    m_wait.start();
    return true;
}

bool KeyHoldFilter::pressCame(QWindow* window, const QKeyEvent& press) {
    const Stroke stroke = StrokeOf(press);
    if (m_held && StrokeOf(*m_held->release) == stroke) {
        m_wait.stop();
        const Held held = std::move(*m_held);
        m_held.reset();
        if (held.window) sendRepeat(held.window, *held.release);
        sendRepeat(window, press);
        return true;
    }
    sendHeld();  // a release of another stroke came before this press
    if (press.isAutoRepeat()) return ActsOnce(press.key());
    if (m_lastAlone == stroke) {
        sendRepeat(window, press);
        return true;
    }
    return false;
}

void KeyHoldFilter::sendHeld() {
    if (!m_held) return;
    m_wait.stop();
    const Held held = std::move(*m_held);
    m_held.reset();
    m_lastAlone = StrokeOf(*held.release);
    if (held.window) send(held.window, *held.release);
}

void KeyHoldFilter::sendRepeat(QWindow* window, const QKeyEvent& event) {
    if (ActsOnce(event.key())) return;
    QKeyEvent marked(event.type(), event.key(), event.modifiers(), event.nativeScanCode(), event.nativeVirtualKey(),
                     event.nativeModifiers(), event.text(), true, event.count(), event.device());
    marked.setTimestamp(event.timestamp());
    send(window, marked);
}

void KeyHoldFilter::send(QWindow* window, QKeyEvent& event) {
    // The window may start a nested event loop (a dialog), in which the
    // platform's next keys come: only this event passes unseen.
    m_sending.push_back(&event);
    QCoreApplication::sendEvent(window, &event);
    m_sending.erase(std::find(m_sending.begin(), m_sending.end(), &event));
}

}  // namespace platform
