/*
 * Both scopes work on Qt's application-wide stack of override cursors, so nested ones must end in
 * the reverse order of their creation.
 */
#include "app/wait_cursor.h"

#include <QGuiApplication>

WaitCursor::WaitCursor(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(shape); }

WaitCursor::~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }

NormalCursor::NormalCursor() {
  while (const QCursor* top = QGuiApplication::overrideCursor()) {
    // Copied before the pop, which removes the entry that `top` points to.
    suspended_.push_back(*top);
    QGuiApplication::restoreOverrideCursor();
  }
}

NormalCursor::~NormalCursor() {
  for (auto it = suspended_.rbegin(); it != suspended_.rend(); ++it)
    QGuiApplication::setOverrideCursor(*it);
}
