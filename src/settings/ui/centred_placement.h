#pragma once
// Where a window of the program opens: centred over the window it belongs to (or
// the screen without one), and always on the screen, its top-left corner first
// when it is larger than the screen.

class QWidget;

/// Moves `window` there; call from its first showEvent, before it is mapped, so
/// that it does not jump. Does nothing when no screen is known.
void PlaceCentred(QWidget& window, const QWidget* over);
