/*
 * Shows a check's answer in a table or a single text in its place; ShowStatus and ShowNotice each
 * hide what the other shows, so they can be called in any order. The constructor builds every
 * widget once, and later calls only refill, show or hide them. Each table row joins the command
 * line's cells with two from the pair's history turn, and the column positions used for captions,
 * tips and alignment depend on that layout. After each fill the window may widen to fit its
 * columns, and its first showing places it.
 */
#include "app/status_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/status_history_cells.h"
#include "app/status_monitoring.h"
#include "app/status_report.h"
#include "app/status_rows.h"
#include "settings/ui/centred_placement.h"

namespace {

constexpr int kWidth = 980;
constexpr int kHeight = 360;

// Columns that hold numbers: right-aligned, as numbers are read.
bool IsNumberColumn(std::size_t column) {
  // Entity, system, age, pending count and the two history columns, counted after WindowCells has
  // inserted the history. A new or moved column means changing these positions.
  return column <= 1 || column == 4 || column == 5 || column == 8 || column == 9;
}

/// The command line's cells with the history's before the last one (the state).
StatusCells WindowCells(StatusCells cells, const StatusCells& history) {
  // The 9 status cells and 2 history cells make 11, with the history at 8 and 9 and the state at
  // 10. The cells must not be empty, as the insertion point is one before the end.
  cells.insert(cells.end() - 1, history.begin(), history.end());
  return cells;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QColor StatusWindow::LateColour() { return {0xff, 0xb3, 0x47}; }
QColor StatusWindow::CriticalColour() { return {0xc6, 0x28, 0x28}; }

// The other window is only remembered for placement and not made the parent, so it does not own
// this one.
StatusWindow::StatusWindow(const QWidget* centreOver) : QDialog(nullptr), centreOver_(centreOver) {
  setObjectName(QStringLiteral("frmStatus"));
  setWindowTitle(QStringLiteral("Situação"));
  setModal(false);

  lblSummary_ = new QLabel(this);
  lblSummary_->setObjectName(QStringLiteral("lblSummary"));
  lblSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  const StatusCells header = WindowCells(StatusHeader(), StatusHistoryHeader());
  tblPairs_ = new QTableWidget(0, int(header.size()), this);
  tblPairs_->setObjectName(QStringLiteral("tblPairs"));
  QStringList captions;
  for (const std::string& h : header) captions << Q(h);
  // This creates the header items; the tips below need them, as the table has none before.
  tblPairs_->setHorizontalHeaderLabels(captions);
  const StatusCells tips = StatusHistoryTips();
  // With 11 columns and 2 tips the positions are 8 and 9.
  for (std::size_t i = 0; i < tips.size(); ++i) {
    // The history's columns stand just before the state, the last one.
    tblPairs_->horizontalHeaderItem(int(header.size() - 1 - tips.size() + i))
        ->setToolTip(Q(tips[i]));
  }
  tblPairs_->verticalHeader()->setVisible(false);
  tblPairs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblPairs_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblPairs_->setWordWrap(false);
  tblPairs_->horizontalHeader()->setStretchLastSection(true);

  lblNotice_ = new QLabel(this);
  lblNotice_->setObjectName(QStringLiteral("lblNotice"));
  lblNotice_->setWordWrap(true);
  lblNotice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblNotice_->hide();

  lblHistoryNote_ = new QLabel(this);
  lblHistoryNote_->setObjectName(QStringLiteral("lblHistoryNote"));
  lblHistoryNote_->setWordWrap(true);
  lblHistoryNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblHistoryNote_->hide();

  lblWarnings_ = new QLabel(this);
  lblWarnings_->setObjectName(QStringLiteral("lblWarnings"));
  lblWarnings_->setWordWrap(true);
  lblWarnings_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblWarnings_->hide();

  btnRefresh_ = new QPushButton(QStringLiteral("Atualizar"), this);
  btnRefresh_->setObjectName(QStringLiteral("btnRefresh"));
  // In a dialog a push button is otherwise triggered by Enter, which would start a check from
  // elsewhere in the window.
  btnRefresh_->setAutoDefault(false);
  connect(btnRefresh_, &QPushButton::clicked, this, &StatusWindow::refreshRequested);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnRefresh_);
  buttons->addStretch(1);

  auto* column = new QVBoxLayout(this);
  column->addWidget(lblSummary_);
  column->addWidget(tblPairs_, 1);
  column->addWidget(lblWarnings_);
  column->addWidget(lblHistoryNote_);
  // Has the same stretch as the table: only one of the two is visible at a time, and a hidden
  // widget takes no room.
  column->addWidget(lblNotice_, 1);
  column->addLayout(buttons);

  resize(kWidth, kHeight);
}

void StatusWindow::ShowStatus(const StandbyStatus& status,
                              const std::vector<HistoryTurn>& lastPerPair,
                              const QString& historyNote) {
  lblSummary_->setText(Q(StatusSummary(status)));
  // Dropping all rows first deletes the old items with their colours, so nothing of the previous
  // answer remains.
  tblPairs_->setRowCount(0);
  tblPairs_->setRowCount(int(status.pairs.size()));
  for (std::size_t r = 0; r < status.pairs.size(); ++r) {
    const PairStatus& pair = status.pairs[r];
    // A pair without a turn gets a null pointer here, which the history cells show as "-".
    const StatusCells cells = WindowCells(
        StatusRow(pair), StatusHistoryCells(LastTurnOf(lastPerPair, pair.entity, pair.system)));
    for (std::size_t c = 0; c < cells.size(); ++c) {
      auto* item = new QTableWidgetItem(Q(cells[c]));
      if (IsNumberColumn(c)) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      if (pair.state == PairState::kLate) {
        item->setBackground(LateColour());
        item->setForeground(QColor(Qt::black));
      } else if (pair.state == PairState::kCritical) {
        item->setBackground(CriticalColour());
        item->setForeground(QColor(Qt::white));
      }
      // The table takes ownership of the item.
      tblPairs_->setItem(int(r), int(c), item);
    }
  }
  lblNotice_->hide();
  // The early warnings of the pairs' last turns, as the run logged them.
  QStringList warnings;
  for (const std::string& line : PairWarnings(status, lastPerPair)) warnings << Q(line);
  lblWarnings_->setText(warnings.join(QLatin1Char('\n')));
  lblWarnings_->setVisible(!warnings.isEmpty());
  lblHistoryNote_->setText(historyNote);
  lblHistoryNote_->setVisible(!historyNote.isEmpty());
  lblSummary_->show();
  tblPairs_->show();
  fitColumns();
}

void StatusWindow::fitColumns() {
  // Measured without the stretch, which would count the room the last column is
  // given as room it needs.
  QHeaderView* header = tblPairs_->horizontalHeader();
  // The stretch is switched back on after measuring, so the last column still fills any spare
  // width.
  header->setStretchLastSection(false);
  tblPairs_->resizeColumnsToContents();
  // The scroll bar's width is counted even when it is not showing, so that its appearance does not
  // cover part of the columns.
  const int tableWidth = header->length() + 2 * tblPairs_->frameWidth() +
                         tblPairs_->verticalScrollBar()->sizeHint().width();
  header->setStretchLastSection(true);

  // Wide enough for every column when the screen has the room, never narrower
  // than it is.
  const QMargins margins = layout()->contentsMargins();
  int wanted = tableWidth + margins.left() + margins.right();
  QScreen* s = screen();
  const QRect room = s ? s->availableGeometry() : QRect();
  // The limit applies to the window with its frame, while the width to set is without it: 1280
  // pixels of room and 16 of frame allow 1264.
  if (s) wanted = std::min(wanted, room.width() - (frameGeometry().width() - width()));
  // The window only grows, so a width the user has enlarged is kept when a later answer needs
  // less.
  if (wanted <= width()) return;
  // Taken before resizing, which would otherwise extend the window to the right only.
  const QPoint centre = frameGeometry().center();
  resize(wanted, height());
  // Before it is shown the window needs no move, because showEvent places it.
  if (!isVisible() || !s) return;
  QRect frame = frameGeometry();
  frame.moveCenter(centre);
  // Keeps the frame within the screen's width. QRect's right edge is left + width - 1, hence the +
  // 1: with room from 0 to 1919, a frame 1000 wide at 1100 moves to 920. The left edge wins if
  // both cannot fit.
  frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
  move(frame.topLeft());
}

void StatusWindow::ShowNotice(const QString& text) {
  lblNotice_->setText(text);
  lblSummary_->hide();
  tblPairs_->hide();
  // The old rows are dropped as well as hidden, so an outdated answer does not linger behind the
  // notice.
  tblPairs_->setRowCount(0);
  lblWarnings_->hide();
  lblHistoryNote_->hide();
  lblNotice_->show();
}

void StatusWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Showing the window again must leave it where the user moved it, so it is centred on the first
  // showing only.
  if (placed_) return;
  placed_ = true;
  PlaceCentred(*this, centreOver_);
}
