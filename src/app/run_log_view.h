#pragma once
// The run log as the main window shows it: newest line on top, read-only, long
// lines wrapped at the view's width, every line kept (a run saves them all). The
// lines live here, not in a text document: a run may log a hundred thousand lines,
// and a text document pays for each of them in its layout, while this view lays
// out only the lines it shows. A burst of lines is painted at most every
// kRefreshMs, so a run that lets events through every few lines does not repaint
// the window each time. Text can be selected with the mouse and copied.
// GUI thread only.

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;

class RunLogView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  /// Longest time a new line waits before it is painted while lines keep coming.
  static constexpr int kRefreshMs = 25;

  explicit RunLogView(QWidget* parent = nullptr);
  ~RunLogView() override;

  /// Puts `text` on top. A line break in it (LF, CR, CR LF, paragraph separator)
  /// makes several lines, as in the system's text editors.
  void InsertTop(const QString& text);
  /// Puts `text` at the bottom, split the same way.
  void AppendBottom(const QString& text);
  /// No line at all.
  void Clear();

  qsizetype LineCount() const { return static_cast<qsizetype>(top_.size() + bottom_.size()); }
  /// Line `row`, 0 being the top one.
  const QString& Line(qsizetype row) const;
  /// The lines, top first, joined by LF.
  QString Text() const;

  /// Index of the line at the top of the view.
  qsizetype TopRow() const;
  /// Height in pixels of line `row` at the view's width.
  int RowHeight(qsizetype row) const;

  QString SelectedText() const;
  void SelectAll();
  /// Copies the selection to the clipboard (nothing when there is none).
  void Copy() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A place in the log that inserts on top and appends at the bottom do not move:
  // the row minus the number of lines ever inserted on top (since the last clear).
  struct Place {
    qsizetype key = 0;
    qsizetype column = 0;
  };

  void Changed();
  void Refresh();
  void UpdateScrollRange();
  void Forget();
  qsizetype KeyOf(qsizetype row) const { return row - static_cast<qsizetype>(top_.size()); }
  qsizetype RowOf(qsizetype key) const { return key + static_cast<qsizetype>(top_.size()); }
  QTextLayout& LayoutOf(qsizetype row) const;
  int TextWidth() const;
  int FirstRowY() const;
  Place PlaceAt(const QPoint& point) const;
  bool HasSelection() const;
  // The selection's ends in reading order.
  std::pair<Place, Place> Ordered() const;

  // Lines inserted on top, oldest first (the last one is the top line), then the
  // lines appended at the bottom, in order.
  std::vector<QString> top_;
  std::vector<QString> bottom_;

  Place anchor_;
  Place cursor_;
  bool selecting_ = false;

  // Laid-out lines by key, at the width they were laid out for.
  mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> layouts_;
  mutable int layoutWidth_ = -1;

  QTimer refreshTimer_;
  QElapsedTimer sinceRefresh_;
};
