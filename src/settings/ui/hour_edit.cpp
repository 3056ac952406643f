#include "settings/ui/hour_edit.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

namespace {

// In Qt's mask notation '0' is a digit that may be left out and '9' a required one.
constexpr char kMask[] = "09:99;_";
constexpr QChar kBlank = u'_';
constexpr int kHourHigh = 0, kHourLow = 1, kMinuteHigh = 3, kMinuteLow = 4;

const QString kInvalidHourText = QString::fromUtf8("Valor de hora inválido: informe hh:mm.");

}  // namespace

HourEdit::HourEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask(QString::fromLatin1(kMask));
}

void HourEdit::setHour(const QString& hour) {
  static const QRegularExpression kHourMinutes(QStringLiteral("^(\\d{1,2}):(\\d{2})"));
  const QRegularExpressionMatch m = kHourMinutes.match(hour);
  if (m.hasMatch()) {
    // Right-aligned hour, so a one-digit hour leaves the optional place empty.
    const QString h = m.captured(1).rightJustified(2, kBlank);
    setText(h + u':' + m.captured(2));
  } else {
    setText(hour);
  }
  setModified(false);
}

QString HourEdit::hour() const {
  const QString shown = displayText();
  auto digit = [&](int place) -> QString {
    const QChar c = place < shown.size() ? shown.at(place) : kBlank;
    return c.isDigit() ? QString(c) : QString();
  };
  QString high = digit(kHourHigh);
  const QString low = digit(kHourLow);
  const QString minutes = digit(kMinuteHigh) + digit(kMinuteLow);
  if (high.isEmpty() && low.isEmpty() && minutes.isEmpty()) return QString();
  if (high.isEmpty() && !low.isEmpty()) high = QStringLiteral("0");
  return high + low + u':' + minutes;
}

bool HourEdit::hasValidInput() const { return !isModified() || hasAcceptableInput(); }

bool HourEdit::confirmInput() {
  reportPending_ = false;
  if (hasValidInput()) return true;
  reportInvalidInput();
  return false;
}

void HourEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Another window taking the focus (a message box, a menu) is not leaving the edit.
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
  if (hasValidInput() || reportPending_) return;
  reportPending_ = true;
  QTimer::singleShot(0, this, &HourEdit::reportWhenMouseIsReleased);
}

// The report waits until the click that moved the focus is over: a message box
// opened in the middle of a click would swallow the release and leave the clicked
// button pressed. A button click that needs a valid hour asks confirmInput() itself.
void HourEdit::reportWhenMouseIsReleased() {
  if (!reportPending_) return;
  if (QGuiApplication::mouseButtons() != Qt::NoButton) {
    QTimer::singleShot(20, this, &HourEdit::reportWhenMouseIsReleased);
    return;
  }
  reportPending_ = false;
  if (!isVisible() || hasValidInput()) return;
  reportInvalidInput();
}

void HourEdit::reportInvalidInput() {
  setFocus(Qt::OtherFocusReason);
  QMessageBox::warning(this, window()->windowTitle(), kInvalidHourText);
  setFocus(Qt::OtherFocusReason);
}
