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

#include "app/status_rows.h"
#include "settings/ui/centred_placement.h"

namespace {

constexpr int kWidth = 980;
constexpr int kHeight = 360;

// Columns that hold numbers: right-aligned, as numbers are read.
bool IsNumberColumn(std::size_t column) { return column <= 1 || column == 4 || column == 5; }

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QColor StatusWindow::LateColour() { return {0xff, 0xb3, 0x47}; }
QColor StatusWindow::CriticalColour() { return {0xc6, 0x28, 0x28}; }

StatusWindow::StatusWindow(const QWidget* centreOver) : QDialog(nullptr), centreOver_(centreOver) {
  setObjectName(QStringLiteral("frmSituacao"));
  setWindowTitle(QStringLiteral("Situação"));
  setModal(false);

  lblResumo_ = new QLabel(this);
  lblResumo_->setObjectName(QStringLiteral("lblResumo"));
  lblResumo_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  const StatusCells header = StatusHeader();
  tblPares_ = new QTableWidget(0, int(header.size()), this);
  tblPares_->setObjectName(QStringLiteral("tblPares"));
  QStringList captions;
  for (const std::string& h : header) captions << Q(h);
  tblPares_->setHorizontalHeaderLabels(captions);
  tblPares_->verticalHeader()->setVisible(false);
  tblPares_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblPares_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblPares_->setWordWrap(false);
  tblPares_->horizontalHeader()->setStretchLastSection(true);

  lblAviso_ = new QLabel(this);
  lblAviso_->setObjectName(QStringLiteral("lblAviso"));
  lblAviso_->setWordWrap(true);
  lblAviso_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblAviso_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblAviso_->hide();

  btnAtualizar_ = new QPushButton(QStringLiteral("Atualizar"), this);
  btnAtualizar_->setObjectName(QStringLiteral("btnAtualizar"));
  btnAtualizar_->setAutoDefault(false);
  connect(btnAtualizar_, &QPushButton::clicked, this, &StatusWindow::refreshRequested);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnAtualizar_);
  buttons->addStretch(1);

  auto* column = new QVBoxLayout(this);
  column->addWidget(lblResumo_);
  column->addWidget(tblPares_, 1);
  column->addWidget(lblAviso_, 1);
  column->addLayout(buttons);

  resize(kWidth, kHeight);
}

void StatusWindow::ShowStatus(const StandbyStatus& status) {
  lblResumo_->setText(Q(StatusSummary(status)));
  tblPares_->setRowCount(0);
  tblPares_->setRowCount(int(status.pairs.size()));
  for (std::size_t r = 0; r < status.pairs.size(); ++r) {
    const PairStatus& pair = status.pairs[r];
    const StatusCells cells = StatusRow(pair);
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
      tblPares_->setItem(int(r), int(c), item);
    }
  }
  lblAviso_->hide();
  lblResumo_->show();
  tblPares_->show();
  fitColumns();
}

void StatusWindow::fitColumns() {
  // Measured without the stretch, which would count the room the last column is
  // given as room it needs.
  QHeaderView* header = tblPares_->horizontalHeader();
  header->setStretchLastSection(false);
  tblPares_->resizeColumnsToContents();
  const int tableWidth = header->length() + 2 * tblPares_->frameWidth() +
                         tblPares_->verticalScrollBar()->sizeHint().width();
  header->setStretchLastSection(true);

  // Wide enough for every column when the screen has the room, never narrower
  // than it is.
  const QMargins margins = layout()->contentsMargins();
  int wanted = tableWidth + margins.left() + margins.right();
  QScreen* s = screen();
  const QRect room = s ? s->availableGeometry() : QRect();
  if (s) wanted = std::min(wanted, room.width() - (frameGeometry().width() - width()));
  if (wanted <= width()) return;
  const QPoint centre = frameGeometry().center();
  resize(wanted, height());
  if (!isVisible() || !s) return;
  QRect frame = frameGeometry();
  frame.moveCenter(centre);
  frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width())));
  move(frame.topLeft());
}

void StatusWindow::ShowNotice(const QString& text) {
  lblAviso_->setText(text);
  lblResumo_->hide();
  tblPares_->hide();
  tblPares_->setRowCount(0);
  lblAviso_->show();
}

void StatusWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (placed_) return;
  placed_ = true;
  PlaceCentred(*this, centreOver_);
}
