/*
 * Computes the width by building the same style option a line edit would use for itself, adding
 * the edit's margins to the text's advance, and letting the widget style add its frame.
 */
#include "settings/ui/field_width.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// QLineEdit's own text margin on each side, and the cursor's pixel at the end.
constexpr int kInnerMargin = 2;
constexpr int kCursor = 1;

// The style option QLineEdit describes itself with (its own builder is protected).
QStyleOptionFrame FrameOption(const QLineEdit& edit) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  // Must follow initFrom, which sets the rectangle to the whole widget; likewise the state flag
  // below is added to those initFrom collected.
  option.rect = edit.contentsRect();
  option.lineWidth =
      edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  option.features = QStyleOptionFrame::None;
  return option;
}

}  // namespace

int WidthToShow(const QLineEdit& edit, const QString& value) {
  const QStyleOptionFrame option = FrameOption(edit);
  QString shown = value;
  if (edit.echoMode() == QLineEdit::Password || edit.echoMode() == QLineEdit::PasswordEchoOnEdit)
    shown.fill(
        QChar(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, &edit)));
  const QFontMetrics fm = edit.fontMetrics();
  const QMargins text = edit.textMargins();
  const QMargins own = edit.contentsMargins();
  // With no extra margins, a text 40 pixels wide asks the style for 40 + 2 * 2 + 1 = 45 pixels of
  // contents.
  const int width = fm.horizontalAdvance(shown) + 2 * kInnerMargin + kCursor + text.left() +
                    text.right() + own.left() + own.right();
  return edit.style()
      ->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, fm.height()), &edit)
      .width();
}
