#pragma once
// How wide a line edit must be to show a value whole.

#include <QString>

class QLineEdit;

/// The width at which `edit`, with its current font, style, margins and echo mode,
/// shows `value` without scrolling it: measured as QLineEdit measures its own
/// size hint, with `value` in place of its standard sample text. A password edit
/// is measured by its mask characters.
int WidthToShow(const QLineEdit& edit, const QString& value);
