/*
 * Centres a window over another or on the screen, then pushes it back inside the available area.
 */
#include "settings/ui/centred_placement.h"

#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

void PlaceCentred(QWidget& window, const QWidget* over) {
  QScreen* screen = over ? over->screen() : window.screen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  frame.moveCenter(over ? over->frameGeometry().center() : room.center());
  // The outer max wins, so a frame wider than the room keeps its left edge visible.
  frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
  frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height())));
  window.move(frame.topLeft());
}
