#pragma once
// The mouse pointer while the window is held by a call that blocks it (the
// catalogue at start-up, a run's statements, restores and validation). Qt's
// override cursor stands over every window of the program; these scopes put it
// up and take it down again however the scope is left, errors included.

#include <QCursor>
#include <vector>

/// Shows `shape` over every window of the program while it lives; what was shown
/// before comes back when it ends.
class WaitCursor {
 public:
  explicit WaitCursor(Qt::CursorShape shape);
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

/// The ordinary pointer while it lives, for a modal window opened in the middle of
/// a blocking call (an error box, the settings window during a run): it takes the
/// wait cursors down and puts them back, in their order, when it ends.
class NormalCursor {
 public:
  NormalCursor();
  ~NormalCursor();
  NormalCursor(const NormalCursor&) = delete;
  NormalCursor& operator=(const NormalCursor&) = delete;

 private:
  std::vector<QCursor> suspended_;  // top of the stack first
};
