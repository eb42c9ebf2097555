#pragma once

// Reaching a window's controls by their object names, and pressing them
// as a person does, and the windows that opens.

#include <QAbstractButton>
#include <QApplication>
#include <QWindow>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/MultiViewControllerSuper.h"

namespace testdoubles {

inline const QObject* AsObject(const QObject* object) { return object; }
template <typename U>
const QObject* AsObject(const std::unique_ptr<U>& object) {
    return object.get();
}
template <typename U>
const QObject* AsObject(const QPointer<U>& object) {
    return object.data();
}

// The child of that type and object name in the window (a pointer to it,
// however held); a test failure (and none) when it has no such control.
template <typename T, typename Window>
T* Child(const Window& window, const char* name) {
    const QObject* parent = AsObject(window);
    T* child = parent != nullptr ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (child == nullptr) ADD_FAILURE() << "no control named " << name;
    return child;
}

// Presses the button of that name in the window, as a person does: nothing
// happens when it is disabled. A test failure when the window has none.
template <typename Window>
void Press(const Window& window, const char* name) {
    if (QAbstractButton* button = Child<QAbstractButton>(window, name)) button->click();
}

// The window of type T that act opens (one not open before it); none when
// it opens none.
template <typename T>
T* OpenedBy(const std::function<void()>& act) {
    std::vector<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<T*>(w) != nullptr && w->isVisible()) before.push_back(w);
    }
    act();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<T*>(w) != nullptr && w->isVisible() &&
            std::find(before.begin(), before.end(), w) == before.end()) {
            return qobject_cast<T*>(w);
        }
    }
    return nullptr;
}

// The object name of the layout button of a tag, and of the page button of
// a page (0-5).
inline const char* LayoutButton(int32_t tag) {
    switch (tag) {
        case app::kButton4A:
            return "button_4A";
        case app::kButton4B:
            return "button_4B";
        case app::kButton4C:
            return "button_4C";
        case app::kButton4D:
            return "button_4D";
        case app::kButton9A:
            return "button_9A";
        case app::kButton9B:
            return "button_9B";
        case app::kButton16:
            return "button_16";
        case app::kButton32:
            return "button_32";
        default:
            ADD_FAILURE() << "no layout button has the tag " << tag;
            return "";
    }
}
inline const char* PageButton(int32_t page) {
    static const char* const kNames[] = {"button_1_16",  "button_17_32", "button_33_48",
                                         "button_49_64", "button_1_32",  "button_33_64"};
    if (page < 0 || page >= 6) {
        ADD_FAILURE() << "no page button has the page " << page;
        return "";
    }
    return kNames[page];
}

// A key pressed and let go, as a person types it: to the control that has
// the keyboard's focus, and on to its window when the control leaves it.
inline void Type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    ASSERT_NE(to, nullptr) << "no control has the focus";
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : to, &release);
}

// Shift+Tab: the control before in the Tab chain.
inline void TypeBacktab() { Type(Qt::Key_Backtab, Qt::ShiftModifier); }

// A key event as the platform delivers it: to the active window, which
// passes it to its focused control, with the time stamp of its stroke
// (each call a later one unless given), marked as a repeat or not.
inline void Deliver(QEvent::Type type, Qt::Key key, quint64 stamp, bool repeat = false) {
    QWidget* window = QApplication::activeWindow();
    ASSERT_TRUE(window != nullptr && window->windowHandle() != nullptr) << "no window is active";
    QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
    event.setTimestamp(stamp);
    QApplication::sendEvent(window->windowHandle(), &event);
}
inline quint64 NextStamp() {
    static quint64 stamp = 1000;
    return stamp += 40;
}

// How the repeats of a held key come: each a release and a press of one
// time stamp, marked as repeats (as Qt marks them when it finds both halves
// at once), or not (as they come from a busy X server).
enum class Repeats { Marked, Unmarked };

// A key held down for a while and let go, as the platform delivers it: its
// press, its repeats, then its release.
inline void Hold(Qt::Key key, int repeats, Repeats how = Repeats::Marked) {
    Deliver(QEvent::KeyPress, key, NextStamp());
    for (int i = 0; i < repeats; ++i) {
        const quint64 stamp = NextStamp();
        Deliver(QEvent::KeyRelease, key, stamp, how == Repeats::Marked);
        Deliver(QEvent::KeyPress, key, stamp, how == Repeats::Marked);
    }
    Deliver(QEvent::KeyRelease, key, NextStamp());
}

// A press and a release of the left button on the widget's upper left.
inline void PressAndRelease(QWidget* widget) {
    const QPointF at(5, 5);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

}  // namespace testdoubles
