#pragma once

// Reaching a window's controls by their object names, and pressing them
// with the mouse, as a test does.

#include <QApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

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
