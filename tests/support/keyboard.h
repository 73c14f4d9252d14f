#pragma once
// Key presses and application switches as the window system delivers them: a key to the focus
// widget of the active window, through shortcuts and mnemonics first, as a user's keyboard would.
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QString>
#include <QWidget>
#include <QWindow>

namespace zel::test {

// The application moves to the state, delivered at once. Forced: Qt drops a change to the state
// it already holds, and a test of "back to active" would then prove nothing.
inline void switchApplication(Qt::ApplicationState state) {
  QWindowSystemInterface::handleApplicationStateChanged<
      QWindowSystemInterface::SynchronousDelivery>(state, true);
  QCoreApplication::processEvents();
}

inline void pressKey(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = {}) {
  QWindow* handle = window->window()->windowHandle();
  using Delivery = QWindowSystemInterface::SynchronousDelivery;
  QWindowSystemInterface::handleKeyEvent<Delivery>(handle, QEvent::KeyPress, key, modifiers, text);
  QWindowSystemInterface::handleKeyEvent<Delivery>(handle, QEvent::KeyRelease, key, modifiers,
                                                   text);
  QCoreApplication::processEvents();
}

// Types printable ASCII text one key at a time.
inline void typeText(QWidget* window, const QString& text) {
  for (const QChar c : text) {
    const bool upper = c.isUpper();
    pressKey(window, c.toUpper().unicode(), upper ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
  }
}

inline QWidget* focused() {
  return QApplication::focusWidget();
}

}  // namespace zel::test
