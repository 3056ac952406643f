/*
 * Keeps the log in two vectors that grow at opposite ends, and lays out a line only when its
 * height or picture is needed. Inserting and clearing go through Changed, which arms a one-shot
 * timer; its timeout runs Refresh, which recomputes the scroll range and asks for a repaint.
 * Painting and hit-testing both walk down from the top row over the layouts cached by LayoutOf, so
 * they agree on where a row sits. Selection and cache name lines by key, not by row, so lines
 * arriving on top disturb neither.
 */
#include "app/run_log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>
#include <climits>

namespace {

// Room between the frame and the text, as in the system's text editors.
constexpr int kMargin = 4;
// Laid-out lines kept beyond those on screen; past this the cache starts anew.
constexpr std::size_t kMaxLayouts = 2000;

bool IsBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
         c == QChar(0xFDD1);
}

// The lines of `text`, split where a text editor starts a new paragraph: LF, CR,
// CR LF, the paragraph separator and the frame marks. A line separator (U+2028)
// stays inside its line.
QStringList SplitLines(const QString& text) {
  // An empty text also ends here and gives one empty line, not none.
  if (std::none_of(text.begin(), text.end(), IsBreak)) return {text};
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!IsBreak(text[i])) continue;
    lines.append(text.mid(start, i - start));
    // CR LF is one break: "a\r\nb" gives "a" and "b" with no empty line between them.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // What follows the last break is a line even when empty: "a\n" gives "a" and "".
  lines.append(text.mid(start));
  return lines;
}

}  // namespace

RunLogView::RunLogView(QWidget* parent) : QAbstractScrollArea(parent) {
  // A bar that came and went would change the viewport's width, and with it the wrapping and the
  // number of lines that fit.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // lines wrap
  viewport()->setCursor(Qt::IBeamCursor);
  // The bar's value is a row index (see TopRow), so one step is one log line, however many wrapped
  // lines it takes.
  verticalScrollBar()->setSingleStep(1);
  refreshTimer_.setSingleShot(true);
  connect(&refreshTimer_, &QTimer::timeout, this, &RunLogView::Refresh);
}

// Defined here because the header only declares QTextLayout, and deleting the cached layouts needs
// the full type.
RunLogView::~RunLogView() = default;

// For "a\nb", b is pushed first and a last, since the back of top_ is row 0. A push moves the
// older lines down one row, but their keys stay: row and top_.size() grow together.
void RunLogView::InsertTop(const QString& text) {
  const QStringList lines = SplitLines(text);
  // The first piece ends on top.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) top_.push_back(*it);
  Changed();
}

void RunLogView::AppendBottom(const QString& text) {
  for (const QString& line : SplitLines(text)) bottom_.push_back(line);
  Changed();
}

void RunLogView::Clear() {
  top_ = {};
  bottom_ = {};
  // Keys start again from 0 after a clear, so places and layouts kept from before would attach
  // themselves to new lines.
  anchor_ = cursor_ = {};
  selecting_ = false;
  Forget();
  Changed();
}

// With three lines in top_, row 0 is top_[2], row 2 is top_[0] and row 3 is bottom_[0]. The row
// must lie in 0 to LineCount() - 1, and the reference must not be kept across an insertion or a
// clear.
const QString& RunLogView::Line(qsizetype row) const {
  const auto tops = static_cast<qsizetype>(top_.size());
  return row < tops ? top_[static_cast<std::size_t>(tops - 1 - row)]
                    : bottom_[static_cast<std::size_t>(row - tops)];
}

QString RunLogView::Text() const {
  QString text;
  for (qsizetype row = 0; row < LineCount(); ++row) {
    if (row > 0) text += u'\n';
    text += Line(row);
  }
  return text;
}

qsizetype RunLogView::TopRow() const { return verticalScrollBar()->value(); }

// Rounded up to whole pixels exactly as in paintEvent and PlaceAt; the three must stay the same.
int RunLogView::RowHeight(qsizetype row) const {
  return qCeil(LayoutOf(row).boundingRect().height());
}

// --- refresh ---

void RunLogView::Changed() {
  // The first change after a quiet spell shows at the next event pass; during a
  // burst, at most every kRefreshMs.
  if (refreshTimer_.isActive()) return;
  // Before the first refresh a full interval counts as passed, so the delay is 0. A change 10 ms
  // after a refresh waits 25 - 10 = 15 ms; one 100 ms after it is clamped to 0.
  const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : kRefreshMs;
  refreshTimer_.start(static_cast<int>(std::max<qint64>(0, kRefreshMs - since)));
}

void RunLogView::Refresh() {
  // A font change calls this directly; a pending timeout is then covered by this refresh.
  refreshTimer_.stop();
  sinceRefresh_.start();
  UpdateScrollRange();
  viewport()->update();
}

void RunLogView::UpdateScrollRange() {
  // The last page is full: the range ends where the bottom lines just fit.
  const int room = viewport()->height() - kMargin;
  // Counts whole lines from the bottom up and stops at the first that does not fit, so about one
  // page is laid out, not the whole log. With ten lines of 20 px and a room of 96 px, the fifth
  // would reach 100: fit is 4 and the last top row is 6.
  qsizetype fit = 0;
  int used = 0;
  for (qsizetype row = LineCount() - 1; row >= 0; --row) {
    used += RowHeight(row);
    if (used > room) break;
    ++fit;
  }
  QScrollBar* bar = verticalScrollBar();
  // The scroll bar counts in ints; a log beyond that scrolls within its first 2^31 lines.
  const qsizetype last = std::max<qsizetype>(0, LineCount() - fit);
  bar->setRange(0, static_cast<int>(std::min<qsizetype>(last, INT_MAX)));
  bar->setPageStep(static_cast<int>(std::max<qsizetype>(1, fit)));
}

// LayoutOf notices a new width by itself but not a new font, so a font change must come through
// here. TextWidth is at least 1 and so never matches -1.
void RunLogView::Forget() {
  layouts_.clear();
  layoutWidth_ = -1;
}

int RunLogView::TextWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

// The top margin shows only while row 0 is on top. Painting and PlaceAt both start from here, or
// clicks would miss the drawn text.
int RunLogView::FirstRowY() const { return TopRow() == 0 ? kMargin : 0; }

QTextLayout& RunLogView::LayoutOf(qsizetype row) const {
  const int width = TextWidth();
  // This may destroy every layout handed out earlier, so callers finish with one row's layout
  // before asking for the next.
  if (width != layoutWidth_ || layouts_.size() > kMaxLayouts) {
    layouts_.clear();
    layoutWidth_ = width;
  }
  // A new key gets a null entry, filled in below. Stored lines are never edited, so a layout holds
  // until the width or font changes.
  std::unique_ptr<QTextLayout>& layout = layouts_[KeyOf(row)];
  if (layout) return *layout;
  layout = std::make_unique<QTextLayout>(Line(row), font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  layout->setCacheEnabled(true);
  layout->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    // The width decides how much text the line takes, so it is set before the height is read and
    // before the next createLine, which carries on from there.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  return *layout;
}

// --- painting ---

void RunLogView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  const auto [from, to] = Ordered();
  const bool selection = HasSelection();
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));

  int y = FirstRowY();
  const int height = viewport()->height();
  for (qsizetype row = TopRow(); row < LineCount() && y < height; ++row) {
    QTextLayout& layout = LayoutOf(row);
    QList<QTextLayout::FormatRange> ranges;
    const qsizetype key = KeyOf(row);
    if (selection && key >= from.key && key <= to.key) {
      // A selection from column 3 of one line to column 2 of the second line below it covers 3 to
      // the end, then a whole line, then 0 to 2. Empty spans add no range.
      const qsizetype start = key == from.key ? from.column : 0;
      const qsizetype end = key == to.key ? to.column : Line(row).size();
      if (end > start)
        ranges.append({static_cast<int>(start), static_cast<int>(end - start), selected});
    }
    layout.draw(&painter, QPointF(kMargin, y), ranges);
    y += qCeil(layout.boundingRect().height());
  }
}

void RunLogView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new height changes how many lines fit, and a new width how they wrap.
  UpdateScrollRange();
}

void RunLogView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    Forget();
    Refresh();
  }
}

// The deltas count lines, not pixels, so the old picture cannot be shifted by them; the rows are
// drawn again from the new top row.
void RunLogView::scrollContentsBy(int, int) { viewport()->update(); }

// --- selection ---

RunLogView::Place RunLogView::PlaceAt(const QPoint& point) const {
  // Key 0 here has no line behind it, so users of a place must allow for that.
  if (LineCount() == 0) return {};
  int y = FirstRowY();
  if (point.y() < y) return {KeyOf(TopRow()), 0};
  for (qsizetype row = TopRow(); row < LineCount(); ++row) {
    const QTextLayout& layout = LayoutOf(row);
    const int height = qCeil(layout.boundingRect().height());
    if (point.y() < y + height) {
      for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The last wrapped line is taken without regard to its bottom, so a point inside the row
        // always yields a place.
        if (point.y() - y < line.y() + line.height() || i + 1 == layout.lineCount())
          return {KeyOf(row), line.xToCursor(point.x() - kMargin)};
      }
    }
    y += height;
  }
  // Below the last line means its end, so a drag past the bottom takes in the rest of the text.
  const qsizetype last = LineCount() - 1;
  return {KeyOf(last), Line(last).size()};
}

bool RunLogView::HasSelection() const {
  return anchor_.key != cursor_.key || anchor_.column != cursor_.column;
}

std::pair<RunLogView::Place, RunLogView::Place> RunLogView::Ordered() const {
  // A smaller key is higher up, and lines inserted on top have negative keys: with the anchor at
  // key 2 and the cursor at key -1, the cursor comes first.
  const bool forward =
      anchor_.key < cursor_.key || (anchor_.key == cursor_.key && anchor_.column <= cursor_.column);
  return forward ? std::pair{anchor_, cursor_} : std::pair{cursor_, anchor_};
}

QString RunLogView::SelectedText() const {
  if (!HasSelection()) return {};
  const auto [from, to] = Ordered();
  QString text;
  for (qsizetype key = from.key; key <= to.key; ++key) {
    const qsizetype row = RowOf(key);
    // A click in an empty log leaves key 0 selected from; after one InsertTop the only line has
    // key -1, and key 0 still has no row.
    if (row < 0 || row >= LineCount()) continue;
    const QString& line = Line(row);
    const qsizetype start = key == from.key ? from.column : 0;
    const qsizetype end = key == to.key ? to.column : line.size();
    if (key != from.key) text += u'\n';
    text += line.mid(start, end - start);
  }
  return text;
}

void RunLogView::SelectAll() {
  if (LineCount() == 0) return;
  // The ends are fixed to today's first and last lines; lines that arrive later stay outside the
  // selection.
  anchor_ = {KeyOf(0), 0};
  cursor_ = {KeyOf(LineCount() - 1), Line(LineCount() - 1).size()};
  viewport()->update();
}

void RunLogView::Copy() const {
  if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void RunLogView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  cursor_ = PlaceAt(event->position().toPoint());
  // With Shift the old anchor stays, so the press extends the selection.
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = cursor_;
  selecting_ = true;
  viewport()->update();
}

void RunLogView::mouseMoveEvent(QMouseEvent* event) {
  // Releasing the button does not reset selecting_, so the button test is what ends a drag.
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint point = event->position().toPoint();
  // Dragging past an edge scrolls.
  if (point.y() < 0)
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  else if (point.y() > viewport()->height())
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  // Taken after the scroll step, so that the place belongs to the rows now in view.
  cursor_ = PlaceAt(point);
  viewport()->update();
}

void RunLogView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || LineCount() == 0) return;
  // The word under the pointer.
  const Place at = PlaceAt(event->position().toPoint());
  const QString& line = Line(RowOf(at.key));
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, line);
  words.setPosition(at.column);
  // In "foo bar", column 5 gives 4 to 7; column 4 is already a boundary and is the start itself.
  // The search backwards moves the finder, hence the second setPosition. In an empty line it finds
  // nothing, and the start becomes 0.
  const qsizetype start =
      words.isAtBoundary() ? at.column : std::max<qsizetype>(0, words.toPreviousBoundary());
  words.setPosition(at.column);
  qsizetype end = words.toNextBoundary();
  if (end < 0) end = line.size();
  anchor_ = {at.key, start};
  cursor_ = {at.key, end};
  // Keeps a small movement during the double click from replacing the word.
  selecting_ = false;
  viewport()->update();
}

void RunLogView::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    Copy();
  } else if (event == QKeySequence::SelectAll) {
    SelectAll();
  } else if (event == QKeySequence::MoveToStartOfDocument) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  } else if (event == QKeySequence::MoveToEndOfDocument) {
    verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  } else {
    // The base class scrolls for the arrow and page keys.
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void RunLogView::contextMenuEvent(QContextMenuEvent* event) {
  // The same two entries, in the same words, as a read-only text editor's menu.
  QMenu menu(this);
  // Borrowing Qt's own translation context picks up its translated captions where they are loaded,
  // and the English text otherwise.
  QAction* copy = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this,
                                 &RunLogView::Copy);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(HasSelection());
  menu.addSeparator();
  QAction* all = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"),
                                this, &RunLogView::SelectAll);
  all->setShortcut(QKeySequence::SelectAll);
  all->setEnabled(LineCount() > 0);
  // Blocks until the menu closes, so the menu can live on the stack.
  menu.exec(event->globalPos());
}
