#pragma once
// The "Situação" view: how fresh the standby is, pair by pair, as the command
// line's status table says it (a summary line, then one row per entity and
// system; late rows orange, critical rows red). It only shows what it is given:
// the main window runs the check and hands over the answer, a failure's text or a
// notice; "Atualizar" asks it to check again. Not modal, it stays open beside the
// main window.

#include <QDialog>
#include <QString>
#include <vector>

#include "monitoring/turn_history.h"
#include "sync/standby_status.h"

class QLabel;
class QPushButton;
class QShowEvent;
class QTableWidget;

class StatusWindow : public QDialog {
  Q_OBJECT

 public:
  /// The window has no parent; it opens centred over `centreOver` when given,
  /// which must outlive it.
  explicit StatusWindow(const QWidget* centreOver = nullptr);

  /// The table of the check's answer, with its summary line; each pair's recovery
  /// point and restore duration from its row among `lastPerPair` (the history's
  /// last synchronized turn per pair), "-" without one. `historyNote`, when not
  /// empty, is shown under the table (why the history could not be read).
  void ShowStatus(const StandbyStatus& status, const std::vector<HistoryTurn>& lastPerPair = {},
                  const QString& historyNote = {});
  /// A text in place of the table: a failed check's error, or why there is no
  /// check now.
  void ShowNotice(const QString& text);

  /// Background of late and critical rows; the text on them keeps a colour that
  /// reads well on it.
  static QColor LateColour();
  static QColor CriticalColour();

 signals:
  /// "Atualizar" was pressed.
  void refreshRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  /// Columns as wide as their texts, and the window as wide as the columns when
  /// the screen has the room.
  void fitColumns();

  const QWidget* centreOver_;
  QLabel* lblSummary_ = nullptr;
  QTableWidget* tblPairs_ = nullptr;
  QLabel* lblNotice_ = nullptr;
  QLabel* lblWarnings_ = nullptr;  // the early warnings of the pairs' last turns
  QLabel* lblHistoryNote_ = nullptr;
  QPushButton* btnRefresh_ = nullptr;
  bool placed_ = false;
};
