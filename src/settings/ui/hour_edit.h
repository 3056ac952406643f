#pragma once
// The edit of the daily start hour: a masked line edit for "hh:mm" with an
// optional first hour digit, a required second hour digit, the ":" kept in the
// text and two required minute digits; empty places are shown as "_".

#include <QLineEdit>
#include <QString>

class QFocusEvent;

class HourEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit HourEdit(QWidget* parent = nullptr);

  /// Shows `hour` through the mask. "h:mm" and "hh:mm" (anything after the minutes
  /// is ignored) fill the hour from the right, so "6:30" shows as "_6:30"; any
  /// other text is placed by the mask's own rules; empty text shows an empty mask.
  /// The value counts as unchanged afterwards.
  void setHour(const QString& hour);

  /// The value to store: "hh:mm" when both hour places are filled or only the
  /// optional first one is empty (then it is written as "0"), the digits present
  /// around the ":" when a required place is empty, and "" when no digit is there.
  QString hour() const;

  /// False when the operator has changed the value and a required digit is missing.
  bool hasValidInput() const;

  /// When the input is not valid, tells the operator, puts the focus back here and
  /// returns false. Cancels a report still waiting from a focus change.
  bool confirmInput();

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void reportWhenMouseIsReleased();
  void reportInvalidInput();

  bool reportPending_ = false;
};
