// The status view: the rows and texts of a check's answer, the colours of late
// and critical rows, a notice in place of the table, and "Atualizar". The view
// only shows what it is given, so a hand-made answer stands for the check.

#include "app/status_window.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>
#include <cmath>

namespace {

PairStatus Pair(std::int64_t entity, int age, bool synchronized, bool present,
                std::int64_t uploads) {
  PairStatus p;
  p.entity = entity;
  p.system = 3;
  p.synchronized = synchronized;
  p.uploads = uploads;
  if (synchronized) {
    p.file = "bkp_" + std::to_string(entity) + ".zip";
    p.sent = "2024-05-01 22:10:00";
    p.synchronizedAt = "2024-05-02 01:00:00";
    p.ageDays = age;
    p.databasePresent = present;
    p.databaseSize = present ? 2048 : 0;
  }
  return p;
}

// Interval 5, alert 2: late after 7 days, critical after 9.
StandbyStatus Sample() {
  StandbyStatus s;
  s.serverDate = "2024-05-10";
  s.intervalDays = 5;
  s.alertDays = 2;
  s.pairs = {Pair(11, 1, true, true, 3),     // ok
             Pair(12, 8, true, true, 3),     // late
             Pair(13, 1, true, false, 3),    // critical: database missing
             Pair(14, 0, false, false, 2)};  // critical: never synchronized
  // A name as long as real uploads have: the columns need more than the window's
  // first width.
  s.pairs[2].file = "copia_de_seguranca_entidade_000013_sistema_03_2024-05-01_221000_FBK.zip";
  s.pairs[1].pending = 1;
  s.pairs[1].newestPending = "2024-05-09 22:10:00";
  for (PairStatus& p : s.pairs) Classify(p, s.intervalDays, s.alertDays);
  return s;
}

// WCAG's contrast ratio of two colours, 1 to 21.
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList RowTexts(const QTableWidget& table, int row) {
  QStringList texts;
  for (int c = 0; c < table.columnCount(); ++c) texts << table.item(row, c)->text();
  return texts;
}

}  // namespace

class StatusWindowTest : public QObject {
  Q_OBJECT

 private:
  template <class T>
  static T* Child(QWidget& w, const char* name) {
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    if (!child) qFatal("no child %s", name);
    return child;
  }

 private slots:
  void showsTheTableOfTheCheck() {
    StatusWindow w;
    w.ShowStatus(Sample());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Situação"));
    QVERIFY(!w.isModal());

    auto* summary = Child<QLabel>(w, "lblSummary");
    QVERIFY(summary->isVisible());
    QCOMPARE(summary->text(), QStringLiteral("Data do servidor: 2024-05-10; intervalo 5 dias, "
                                             "alerta 2 dias; pares: 4, atrasados: 1, críticos: 2"));

    auto* table = Child<QTableWidget>(w, "tblPairs");
    QVERIFY(table->isVisible());
    QVERIFY(!Child<QLabel>(w, "lblNotice")->isVisible());
    QStringList header;
    for (int c = 0; c < table->columnCount(); ++c) header << table->horizontalHeaderItem(c)->text();
    QCOMPARE(header, (QStringList{"entidade", "sistema", "último backup sincronizado", "enviado em",
                                  "idade", "pendentes", "pendente mais novo", "banco",
                                  "recuperação", "restore", "situação"}));
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(RowTexts(*table, 1),
             (QStringList{"12", "3", "bkp_12.zip", "2024-05-01 22:10:00", "8 dias", "1",
                          "2024-05-09 22:10:00", "presente, 2048 bytes", "-", "-", "atrasado"}));
    QCOMPARE(table->item(2, 10)->text(), QStringLiteral("crítico (banco ausente)"));
    QCOMPARE(RowTexts(*table, 3), (QStringList{"14", "3", "-", "-", "-", "0", "-", "-", "-", "-",
                                               "crítico (nunca sincronizado)"}));
    // Every column whole without scrolling sideways, on a screen with the room.
    QTRY_COMPARE(table->horizontalScrollBar()->maximum(), 0);
    QVERIFY(w.frameGeometry().width() <= w.screen()->availableGeometry().width());
    // The operator reads it; nothing in it can be edited.
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
  }

  void colouredRowsStayReadable_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QColor>("background");
    QTest::newRow("ok keeps the table's own colours") << 0 << QColor();
    QTest::newRow("late is orange") << 1 << StatusWindow::LateColour();
    QTest::newRow("critical (database missing) is red") << 2 << StatusWindow::CriticalColour();
    QTest::newRow("critical (never synchronized) is red") << 3 << StatusWindow::CriticalColour();
  }

  void colouredRowsStayReadable() {
    QFETCH(int, row);
    QFETCH(QColor, background);
    StatusWindow w;
    w.ShowStatus(Sample());
    auto* table = Child<QTableWidget>(w, "tblPairs");
    for (int c = 0; c < table->columnCount(); ++c) {
      const QTableWidgetItem* item = table->item(row, c);
      if (!background.isValid()) {
        QCOMPARE(item->background().style(), Qt::NoBrush);
        continue;
      }
      QCOMPARE(item->background().color(), background);
      const double ratio = Contrast(item->foreground().color(), background);
      QVERIFY2(ratio >= 4.5,
               qPrintable(QStringLiteral("column %1: contrast %2").arg(c).arg(ratio)));
    }
    // Orange and red tell apart at a glance: not two shades of one colour.
    QVERIFY(std::abs(StatusWindow::LateColour().hue() - StatusWindow::CriticalColour().hue()) >=
            20);
  }

  void noticeReplacesTheTableAndAFreshAnswerBringsItBack() {
    StatusWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.ShowStatus(Sample());
    const QString failure = QStringLiteral(
        "Não foi possível verificar a situação:\nCan't connect to server on "
        "'127.0.0.1' (111)");
    w.ShowNotice(failure);
    auto* notice = Child<QLabel>(w, "lblNotice");
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), failure);
    // Nothing of the earlier answer stays on show beside the failure.
    QVERIFY(!Child<QTableWidget>(w, "tblPairs")->isVisible());
    QVERIFY(!Child<QLabel>(w, "lblSummary")->isVisible());

    StandbyStatus empty;
    empty.serverDate = "2024-05-11";
    w.ShowStatus(empty);
    QVERIFY(!notice->isVisible());
    QVERIFY(Child<QTableWidget>(w, "tblPairs")->isVisible());
    QCOMPARE(Child<QTableWidget>(w, "tblPairs")->rowCount(), 0);
    QVERIFY(Child<QLabel>(w, "lblSummary")->text().contains(QStringLiteral("pares: 0")));
  }

  // The history's last turn of a pair fills its two columns; a pair the history
  // does not know, or another system of the same entity, keeps "-". A history that
  // could not be read is a note under the table, gone with the next answer; the
  // early warnings of the pairs' last turns are listed under the table.
  void historyFiguresOfEachPair() {
    StatusWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    HistoryTurn turn;
    turn.entity = "12";
    turn.system = "3";
    turn.outcome = TurnOutcome::kSynchronized;
    turn.recoveryPointSeconds = 2 * 86400 + 4 * 3600;
    turn.restoreSeconds = 734.4;
    turn.warnings = {"{warning} Restore de a.fdb levou 734 s, mais que o dobro da mediana (9 s)"};
    HistoryTurn otherSystem = turn;
    otherSystem.entity = "11";
    otherSystem.system = "4";
    otherSystem.warnings = {"{warning} de um par que a verificação não lista"};
    w.ShowStatus(Sample(), {otherSystem, turn}, QStringLiteral("O histórico não pôde ser lido"));

    auto* table = Child<QTableWidget>(w, "tblPairs");
    QCOMPARE(table->item(1, 8)->text(), QStringLiteral("2 dias 4 h"));
    QCOMPARE(table->item(1, 9)->text(), QStringLiteral("734 s"));
    QCOMPARE(table->item(0, 8)->text(), QStringLiteral("-"));
    QCOMPARE(table->item(0, 9)->text(), QStringLiteral("-"));
    auto* note = Child<QLabel>(w, "lblHistoryNote");
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("O histórico não pôde ser lido"));
    auto* warnings = Child<QLabel>(w, "lblWarnings");
    QVERIFY(warnings->isVisible());
    QCOMPARE(warnings->text(), QString::fromStdString(turn.warnings[0]));

    w.ShowStatus(Sample());
    QVERIFY(!note->isVisible());
    QVERIFY(!warnings->isVisible());
    QCOMPARE(table->item(1, 8)->text(), QStringLiteral("-"));
  }

  void atualizarAsksForACheck() {
    StatusWindow w;
    QSignalSpy asked(&w, &StatusWindow::refreshRequested);
    Child<QPushButton>(w, "btnRefresh")->click();
    QCOMPARE(asked.count(), 1);
  }
};

QTEST_MAIN(StatusWindowTest)
#include "status_window_test.moc"
