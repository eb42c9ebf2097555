#pragma once

// A key held is one press and one release, however the window system
// delivers its repeats. X11 repeats a held key as a release and a press of
// that key with one time stamp; Qt marks the two as repeats only when it
// finds the press already queued behind the release, which it often does
// not when the X server or the program is busy. This filter, made once for
// the application, holds back every release that Qt has not marked until it
// knows whether such a press follows: when one does (at once, or later than
// the wait), both go on marked as repeats, so that every window, and Qt's
// own buttons, read QKeyEvent::isAutoRepeat() true of them; when none does
// within the wait, the release goes on as it came. A press is never held
// back, so a tap acts at once. Return, Enter and Escape act once however
// long they are held: their repeats go no further.
//
// GUI thread only. It watches the key events the platform delivers to a
// window (QWindow), before the window passes them on to its focused control.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;
class QWindow;

namespace platform {

class KeyHoldFilter final : public QObject {
    Q_OBJECT
public:
    // How long a release waits for the press of its repeat. The two halves
    // are made together and reach the program moments apart, even when
    // either side is busy; a release that waits longer is late to be felt.
    static constexpr int kPairWaitMs = 50;

    // Watches the application's windows while it lives.
    KeyHoldFilter();
    ~KeyHoldFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A key's stroke as the platform stamps it: a repeat's two halves share it.
    struct Stroke {
        int key = 0;
        quint32 scanCode = 0;
        quint64 timestamp = 0;
        bool operator==(const Stroke&) const = default;
    };
    static Stroke StrokeOf(const QKeyEvent& event);

    bool releaseCame(QWindow* window, const QKeyEvent& release);
    bool pressCame(QWindow* window, const QKeyEvent& press);
    // The release held back goes on as it came: no repeat followed it.
    void sendHeld();
    // Both halves of a repeat go on marked, unless the key acts once.
    void sendRepeat(QWindow* window, const QKeyEvent& event);
    void send(QWindow* window, QKeyEvent& event);

    struct Held {
        QPointer<QWindow> window;
        std::unique_ptr<QKeyEvent> release;
    };
    std::optional<Held> m_held;
    // The last release that went on alone: a press of its stroke coming
    // after all is a repeat still.
    std::optional<Stroke> m_lastAlone;
    QTimer m_wait;
    // The events this filter is sending on, which it lets pass.
    std::vector<const QEvent*> m_sending;
};

}  // namespace platform
