// The desktop main window: its layout and start state, the run view it gives the
// core, the tray icon and its menu, minimize to tray, the settings button's pause
// of the scheduler and the start-up's error display.

#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include "app/run_log_view.h"
#include "app/status_window.h"
#include "app/tray_icon.h"
#include "common/funcoes.h"
#include "settings/ui/config_window.h"

namespace {

using Lines = std::vector<std::string>;

// What a modal window showed before the watcher closed it.
struct SeenModal {
  QString className;
  QString title;
  QString text;  // message boxes only
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool hasParent = false;
};

// Closes every modal window that opens while it lives, and remembers each. An
// optional hook runs first, while the window is still open.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> hook = {}) : hook_(std::move(hook)) {
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Check(); });
    poll_.start();
  }
  const std::vector<SeenModal>& Seen() const { return seen_; }

 private:
  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    SeenModal s;
    s.className = QString::fromLatin1(modal->metaObject()->className());
    s.title = modal->windowTitle();
    s.hasParent = modal->parentWidget() != nullptr;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      s.text = box->text();
      s.icon = box->icon();
    }
    seen_.push_back(s);
    if (hook_) hook_(modal);
    modal->close();
  }

  std::function<void(QWidget*)> hook_;
  QTimer poll_;
  std::vector<SeenModal> seen_;
};

// The override cursor's shape now; -1 when there is none (the ordinary pointer).
int PointerShape() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor ? int(cursor->shape()) : -1;
}

// The main window that opens the status view at a run's first line, as an operator
// may while the run lets events through.
class StatusDuringRunWindow : public TfrmPrincipal {
 public:
  using TfrmPrincipal::TfrmPrincipal;
  void InsertLogLine(const std::string& line) override {
    TfrmPrincipal::InsertLogLine(line);
    if (line != "Iniciando processamento") return;
    findChild<QPushButton*>(QStringLiteral("btnStatus"))->click();
    noticeDuringRun = StatusView()->findChild<QLabel*>(QStringLiteral("lblNotice"))->text();
  }
  QString noticeDuringRun;
};

// The main window, remembering the pointer shown when each line was logged.
class PointerRecordingWindow : public TfrmPrincipal {
 public:
  using TfrmPrincipal::TfrmPrincipal;
  void InsertLogLine(const std::string& line) override {
    pointers.emplace(line, PointerShape());
    TfrmPrincipal::InsertLogLine(line);
  }
  std::map<std::string, int> pointers;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QTemporaryDir> configHome_;

  std::unique_ptr<TfrmPrincipal> MakeWindow() {
    return std::make_unique<TfrmPrincipal>(home_->path().toStdString());
  }

  template <class T>
  static T* Child(QWidget& w, const char* name) {
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    if (!child) qFatal("no child %s", name);
    return child;
  }

  static void ShowAndWait(QWidget& w) {
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
  }

 private slots:
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    configHome_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid() && configHome_->isValid());
    // The account's own password key is never touched.
    qputenv("XDG_CONFIG_HOME", configHome_->path().toLocal8Bit());
  }

  void cleanup() {
    home_.reset();
    configHome_.reset();
  }

  void windowLayoutAtDesignSize() {
    auto w = MakeWindow();
    ShowAndWait(*w);

    QCOMPARE(w->windowTitle(), QStringLiteral("Sincronizador de backups do contingência"));
    QCOMPARE(w->size(), QSize(766, 533));
    QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(w->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(w->font().pointSize(), 8);

    // Centred on the screen when first shown.
    const QRect screen = w->screen()->availableGeometry();
    QVERIFY2((w->frameGeometry().center() - screen.center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("window at %1,%2")
                            .arg(w->frameGeometry().x())
                            .arg(w->frameGeometry().y())));

    auto* image = Child<QLabel>(*w, "Image1");
    QCOMPARE(image->geometry(), QRect(0, 0, 766, 91));
    QCOMPARE(image->pixmap().size(), QSize(400, 90));
    QCOMPARE(image->alignment(), Qt::AlignCenter);

    auto* panel = Child<QWidget>(*w, "Panel1");
    QCOMPARE(panel->geometry(), QRect(0, 91, 766, 41));
    QCOMPARE(panel->palette().color(QPalette::Window), QColor(Qt::white));

    struct Button {
      const char* name;
      QString caption;
      QRect geometry;
      bool enabled;
    };
    const Button buttons[] = {
        {"btnIniciar", QStringLiteral("Iniciar"), QRect(281, 8, 75, 25), true},
        {"btnParar", QStringLiteral("Parar"), QRect(410, 8, 75, 25), false},
        {"btnStatus", QString(), QRect(710, 8, 25, 25), true},
        {"btnConfig", QString(), QRect(739, 8, 25, 25), true},
    };
    for (const Button& b : buttons) {
      auto* button = Child<QPushButton>(*w, b.name);
      QCOMPARE(button->parentWidget(), panel);
      QCOMPARE(button->text(), b.caption);
      QCOMPARE(button->geometry(), b.geometry);
      QCOMPARE(button->isEnabled(), b.enabled);
    }
    for (const auto& [name, tip] :
         {std::pair{"btnConfig", "Configurações"}, std::pair{"btnStatus", "Situação"}}) {
      auto* button = Child<QPushButton>(*w, name);
      QCOMPARE(button->toolTip(), QString::fromUtf8(tip));
      QVERIFY(!button->icon().isNull());
      QCOMPARE(button->iconSize(), QSize(16, 16));
    }

    auto* memLog = Child<RunLogView>(*w, "memLog");
    QCOMPARE(memLog->geometry(), QRect(0, 132, 766, 533 - 132 - 19));
    QCOMPARE(memLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!(memLog->focusPolicy() & Qt::TabFocus));
    QCOMPARE(memLog->Text(), QStringLiteral("Log de execução"));
    QCOMPARE(w->LogLines(), Lines{"Log de execução"});
    // Read-only: typing into it changes nothing.
    memLog->setFocus();
    QTest::keyClicks(memLog, QStringLiteral("abc"));
    QTest::keyClick(memLog, Qt::Key_Backspace);
    QTest::keyClick(memLog, Qt::Key_Return);
    QCOMPARE(w->LogLines(), Lines{"Log de execução"});
    // Long lines wrap at the view's width instead of scrolling sideways.
    QCOMPARE(memLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    w->InsertLogLine(std::string(400, 'x') + " " + std::string(400, 'y'));
    QVERIFY(memLog->RowHeight(0) >= 3 * memLog->RowHeight(1));

    auto* status = Child<QStatusBar>(*w, "StatusBar1");
    QCOMPARE(status->geometry(), QRect(0, 533 - 19, 766, 19));
    auto* panel0 = Child<QLabel>(*w, "StatusPanel0");
    auto* panel1 = Child<QLabel>(*w, "StatusPanel1");
    QCOMPARE(panel0->text(), QStringLiteral("Tempo para Sincronização:"));
    QCOMPARE(panel0->width(), 150);
    QVERIFY(panel1->text().isEmpty());
    QVERIFY(panel1->width() >= 50);
    QVERIFY(panel0->geometry().right() < panel1->geometry().left());
    // The count of late and critical pairs: empty until a check has answered.
    auto* panel2 = Child<QLabel>(*w, "StatusPanel2");
    QVERIFY(panel2->text().isEmpty());
    QVERIFY(panel1->geometry().right() < panel2->geometry().left());

    auto* timer = Child<QTimer>(*w, "Timer");
    QVERIFY(!timer->isActive());
    QCOMPARE(timer->interval(), 1000);
  }

  void rightAnchoredButtonsFollowTheRightEdge() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    w->resize(966, 600);
    QTRY_COMPARE(Child<QWidget>(*w, "Panel1")->width(), 966);
    QCOMPARE(Child<QPushButton>(*w, "btnIniciar")->geometry(), QRect(281, 8, 75, 25));
    QCOMPARE(Child<QPushButton>(*w, "btnParar")->geometry(), QRect(610, 8, 75, 25));
    QCOMPARE(Child<QPushButton>(*w, "btnStatus")->geometry(), QRect(910, 8, 25, 25));
    QCOMPARE(Child<QPushButton>(*w, "btnConfig")->geometry(), QRect(939, 8, 25, 25));
  }

  void tabOrderSkipsTheLog() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->SetStopEnabled(true);  // a disabled button is skipped by Tab

    auto* iniciar = Child<QPushButton>(*w, "btnIniciar");
    iniciar->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), iniciar);
    const char* order[] = {"btnParar", "btnStatus", "btnConfig", "btnIniciar"};
    for (const char* name : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
    }
  }

  void trayIconAndMenu() {
    auto w = MakeWindow();
    QSystemTrayIcon& icon = w->Tray().Icon();
    QVERIFY(icon.isVisible());
    QVERIFY(!icon.icon().isNull());
    QCOMPARE(icon.contextMenu(), &w->Tray().Menu());

    struct Item {
      const char* name;
      QString text;
      bool separator;
      bool hasIcon;
    };
    const Item items[] = {
        {"mniRestaurar", QStringLiteral("Restaurar"), false, true},
        {"mniStatus", QStringLiteral("Situação"), false, true},
        {"N1", QString(), true, false},
        {"mniSair", QStringLiteral("Sair"), false, true},
    };
    const QList<QAction*> actions = w->Tray().Menu().actions();
    QCOMPARE(actions.size(), qsizetype(std::size(items)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
      const Item& item = items[i];
      QCOMPARE(actions[i]->objectName(), QString::fromLatin1(item.name));
      QCOMPARE(actions[i]->text(), item.text);
      QCOMPARE(actions[i]->isSeparator(), item.separator);
      QCOMPARE(!actions[i]->icon().isNull(), item.hasIcon);
    }
    // The tray icon and "Restaurar" show the same picture of the image list (4),
    // "Sair" another one (3).
    const auto pixels = [](const QIcon& i) { return i.pixmap(16, 16).toImage(); };
    QCOMPARE(pixels(icon.icon()), pixels(ImageListIcon(4)));
    QCOMPARE(pixels(actions[0]->icon()), pixels(ImageListIcon(4)));
    QCOMPARE(pixels(actions[3]->icon()), pixels(ImageListIcon(3)));
    // "Situação" shows the status button's picture.
    QCOMPARE(pixels(actions[1]->icon()), pixels(Child<QPushButton>(*w, "btnStatus")->icon()));
    for (int i = 0; i < 5; ++i) QCOMPARE(ImageListIcon(i).pixmap(16, 16).size(), QSize(16, 16));
  }

  void leftClickOnTrayOpensMenu_data() {
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("opens");
    QTest::newRow("left click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
  }

  void leftClickOnTrayOpensMenu() {
    QFETCH(int, reason);
    QFETCH(bool, opens);
    auto w = MakeWindow();
    QMenu& menu = w->Tray().Menu();
    emit w->Tray().Icon().activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));
    QCOMPARE(menu.isVisible(), opens);
    menu.hide();
  }

  void runLog_data() {
    // Operations: "+text" inserts at the top, ">text" appends at the bottom,
    // "clear" empties the log. The log starts with its initial line.
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("initial") << QStringList{} << QStringList{"Log de execução"};
    QTest::newRow("insert goes on top")
        << QStringList{"+Conectando no banco mysql", "+Carregando as configurações do FTP"}
        << QStringList{"Carregando as configurações do FTP", "Conectando no banco mysql",
                       "Log de execução"};
    QTest::newRow("empty line closes a block")
        << QStringList{"clear", "+", "+a", "+", "+b"} << QStringList{"b", "", "a", ""};
    QTest::newRow("clear empties") << QStringList{"clear"} << QStringList{};
    QTest::newRow("one empty line is a line") << QStringList{"clear", "+"} << QStringList{""};
    QTest::newRow("append goes to the bottom")
        << QStringList{"clear", "+top", ">v1", ">v2", "+newer"}
        << QStringList{"newer", "top", "v1", "v2"};
    QTest::newRow("append to an empty log")
        << QStringList{"clear", ">v1", ">"} << QStringList{"v1", ""};
    QTest::newRow("accents kept") << QStringList{"clear", "+{ERRO} Não há conexão: ç ã é"}
                                  << QStringList{"{ERRO} Não há conexão: ç ã é"};
    QTest::newRow("clear then both ends")
        << QStringList{"+a", ">v1", "clear", ">v2", "+b", ">v3", "+c"}
        << QStringList{"c", "b", "v2", "v3"};
    // A line break inside a logged text starts a new line, first piece on top.
    QTest::newRow("line breaks split an inserted text")
        << QStringList{"clear", "+old", "+a\r\nb\rc\nd"} << QStringList{"a", "b", "c", "d", "old"};
    QTest::newRow("a trailing break leaves an empty line")
        << QStringList{"clear", "+old", "+a\r", ">v\n"} << QStringList{"a", "", "old", "v", ""};
    QTest::newRow("paragraph separator splits, line separator does not")
        << QStringList{"clear", QStringLiteral("+a\u2029b\u2028c")}
        << QStringList{"a", QStringLiteral("b\u2028c")};
  }

  void runLog() {
    QFETCH(QStringList, operations);
    QFETCH(QStringList, expected);
    auto w = MakeWindow();
    RunView& view = *w;
    for (const QString& op : operations) {
      if (op == QStringLiteral("clear"))
        view.ClearLog();
      else if (op.startsWith(u'+'))
        view.InsertLogLine(op.mid(1).toStdString());
      else
        view.AppendLogLines({op.mid(1).toStdString()});
    }
    Lines want;
    std::string saved;
    for (const QString& s : expected) {
      want.push_back(s.toStdString());
      saved += s.toStdString() + "\r\n";
    }
    QCOMPARE(w->LogLines(), want);
    // What the operator sees is the same list, and the log file holds it top line first.
    QCOMPARE(Child<RunLogView>(*w, "memLog")->Text(), expected.join(u'\n'));
    const std::filesystem::path file = home_->filePath("Log.log").toStdString();
    view.SaveLog(file);
    QCOMPARE(ReadFile(file), saved);
  }

  void logViewKeepsNewestOnTopAndTheRowItShows() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    auto* memLog = Child<RunLogView>(*w, "memLog");
    QScrollBar* bar = memLog->verticalScrollBar();
    w->ClearLog();
    for (int i = 0; i < 300; ++i) w->InsertLogLine("linha " + std::to_string(i));
    // A burst is shown within a refresh period; the view stays on the newest line.
    QTRY_VERIFY(bar->maximum() > 200);
    QCOMPARE(memLog->TopRow(), 0);
    QCOMPARE(memLog->Line(0), QStringLiteral("linha 299"));

    // Scrolled down to read, the view keeps its row while the run logs on top.
    bar->setValue(100);
    QCOMPARE(memLog->Line(memLog->TopRow()), QStringLiteral("linha 199"));
    for (int i = 300; i < 310; ++i) w->InsertLogLine("linha " + std::to_string(i));
    QTest::qWait(2 * RunLogView::kRefreshMs);
    w->ProcessEvents();
    QCOMPARE(memLog->TopRow(), 100);
    QCOMPARE(memLog->Line(memLog->TopRow()), QStringLiteral("linha 209"));

    // The last page is full: at the end, the bottom line is the last one shown.
    bar->setValue(bar->maximum());
    const int room = memLog->viewport()->height();
    int below = 0;
    for (qsizetype row = memLog->TopRow(); row < memLog->LineCount(); ++row)
      below += memLog->RowHeight(row);
    QVERIFY2(below <= room && below + memLog->RowHeight(memLog->TopRow() - 1) > room - 4,
             qPrintable(QStringLiteral("%1 of %2 pixels").arg(below).arg(room)));

    w->ClearLog();
    QTRY_COMPARE(bar->maximum(), 0);
    QCOMPARE(memLog->TopRow(), 0);
  }

  void logTextCanBeSelectedAndCopied() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    auto* memLog = Child<RunLogView>(*w, "memLog");
    QWidget* page = memLog->viewport();
    w->ClearLog();
    w->InsertLogLine("primeira linha");
    w->InsertLogLine("segunda linha");
    QTRY_COMPARE(memLog->Text(), QStringLiteral("segunda linha\nprimeira linha"));
    const int h = memLog->RowHeight(0);

    // A drag from the start of the top line to past the end of the next one.
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(1, h / 2));
    QTest::mouseMove(page, QPoint(page->width() - 5, h + h / 2));
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(page->width() - 5, h + h / 2));
    const QString both = QStringLiteral("segunda linha\nprimeira linha");
    QCOMPARE(memLog->SelectedText(), both);
    // The selection stays on its text while the run logs more lines.
    w->InsertLogLine("terceira");
    w->AppendLogLines({"rodapé"});
    QCOMPARE(memLog->SelectedText(), both);
    QApplication::clipboard()->clear();
    QTest::keyClick(memLog, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), both);

    QTest::keyClick(memLog, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(memLog->SelectedText(),
             QStringLiteral("terceira\nsegunda linha\nprimeira linha\nrodapé"));

    // A double click takes the word under the pointer.
    QTRY_COMPARE(memLog->Line(memLog->TopRow()), QStringLiteral("terceira"));
    QTest::mouseDClick(page, Qt::LeftButton, {}, QPoint(12, h + h / 2));
    QCOMPARE(memLog->SelectedText(), QStringLiteral("segunda"));

    // Clearing the log drops the selection.
    w->ClearLog();
    QCOMPARE(memLog->SelectedText(), QString());
  }

  void appendSeveralLinesKeepsTheirOrder() {
    auto w = MakeWindow();
    w->AppendLogLines({"r1", "r2", "r3"});
    QCOMPARE(w->LogLines(), (Lines{"Log de execução", "r1", "r2", "r3"}));
  }

  void saveLogWritesTopFirstWithCrLf() {
    auto w = MakeWindow();
    w->ClearLog();
    w->InsertLogLine("primeira");
    w->InsertLogLine("");
    w->InsertLogLine("Sincronização concluída");
    const std::filesystem::path file = home_->filePath("Log-01012024-220000.log").toStdString();
    w->SaveLog(file);
    QCOMPARE(ReadFile(file), std::string("Sincronização concluída\r\n\r\nprimeira\r\n"));

    const std::filesystem::path nowhere = home_->filePath("missing-folder/Log.log").toStdString();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w->SaveLog(nowhere));
  }

  void statusTextAndButtons() {
    auto w = MakeWindow();
    w->SetStatusText("01:02:03");
    QCOMPARE(Child<QLabel>(*w, "StatusPanel1")->text(), QStringLiteral("01:02:03"));
    QCOMPARE(Child<QLabel>(*w, "StatusPanel0")->text(),
             QStringLiteral("Tempo para Sincronização:"));

    w->SetStartEnabled(false);
    w->SetStopEnabled(true);
    QVERIFY(!Child<QPushButton>(*w, "btnIniciar")->isEnabled());
    QVERIFY(Child<QPushButton>(*w, "btnParar")->isEnabled());
    w->SetStartEnabled(true);
    w->SetStopEnabled(false);
    QVERIFY(Child<QPushButton>(*w, "btnIniciar")->isEnabled());
    QVERIFY(!Child<QPushButton>(*w, "btnParar")->isEnabled());

    auto* timer = Child<QTimer>(*w, "Timer");
    w->SetTimerEnabled(true);
    QVERIFY(timer->isActive());
    w->SetTimerEnabled(false);
    QVERIFY(!timer->isActive());
  }

  // A parallel run's count of turns has its own panel, beside the download progress,
  // and goes with the run. A run that never tells a count leaves it hidden.
  void turnsInProgressShowDuringTheRunOnly() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    RunView& view = *w;
    auto* turns = Child<QLabel>(*w, "StatusTurns");
    auto* panel1 = Child<QLabel>(*w, "StatusPanel1");
    QVERIFY(!turns->isVisible());

    view.SetRunInProgress(true);
    QVERIFY(!turns->isVisible());
    view.SetTurnsInProgress(1, 2);
    view.SetStatusText("arquivo.zip: 10%");
    view.SetTurnsInProgress(2, 2);
    QVERIFY(turns->isVisible());
    QCOMPARE(turns->text(), QStringLiteral("Turnos em andamento: 2 de 2"));
    QCOMPARE(panel1->text(), QStringLiteral("arquivo.zip: 10%"));
    QTRY_VERIFY(panel1->geometry().right() < turns->geometry().left());
    view.SetTurnsInProgress(1, 2);
    QCOMPARE(turns->text(), QStringLiteral("Turnos em andamento: 1 de 2"));

    view.SetRunInProgress(false);
    QVERIFY(!turns->isVisible());
    QCOMPARE(panel1->text(), QStringLiteral("arquivo.zip: 10%"));
    // The next run shows nothing until it tells its own count.
    view.SetRunInProgress(true);
    QVERIFY(!turns->isVisible());
    view.SetRunInProgress(false);
  }

  void stopButtonSetsTheCancellationFlag() {
    auto w = MakeWindow();
    w->SetStopEnabled(true);
    QVERIFY(!w->Core().StopRequested());
    Child<QPushButton>(*w, "btnParar")->click();
    QVERIFY(w->Core().StopRequested());
  }

  void balloon_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<int>("icon");

    const QString t80 = QString(80, u'T');
    const QString x300 = QString(300, u'x');
    QTest::newRow("short, info") << "Sincronizador"
                                 << "Iniciando" << int(TBalloonFlags::bfInfo) << "Sincronizador"
                                 << "Iniciando" << int(QSystemTrayIcon::Information);
    QTest::newRow("title 80 keeps 63")
        << t80 << "x" << int(TBalloonFlags::bfError) << QString(63, u'T') << "x"
        << int(QSystemTrayIcon::Critical);
    QTest::newRow("text 300 keeps 255") << "t" << x300 << int(TBalloonFlags::bfWarning) << "t"
                                        << QString(255, u'x') << int(QSystemTrayIcon::Warning);
    QTest::newRow("exact limits kept")
        << QString(63, u'a') << QString(255, u'b') << int(TBalloonFlags::bfNone)
        << QString(63, u'a') << QString(255, u'b') << int(QSystemTrayIcon::NoIcon);
    QTest::newRow("accented letters count once")
        << QString(70, u'ç') << "é" << int(TBalloonFlags::bfInfo) << QString(63, u'ç') << "é"
        << int(QSystemTrayIcon::Information);
    // A character outside the BMP is two UTF-16 units; it is not cut in half.
    QTest::newRow("no half character")
        << QString(62, u'a') + QString::fromUtf8("\xF0\x9F\x93\xA6") + "zz"
        << "" << int(TBalloonFlags::bfInfo) << QString(62, u'a') << ""
        << int(QSystemTrayIcon::Information);
  }

  void balloon() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, flag);
    QFETCH(QString, shownTitle);
    QFETCH(QString, shownText);
    QFETCH(int, icon);
    auto w = MakeWindow();
    RunView& view = *w;
    view.ShowBalloon(title.toStdString(), text.toStdString(), static_cast<TBalloonFlags>(flag), 0);
    QCOMPARE(w->Tray().LastBalloonTitle(), shownTitle);
    QCOMPARE(w->Tray().LastBalloonText(), shownText);
    QCOMPARE(int(w->Tray().LastBalloonIcon()), icon);
  }

  void minimizeHidesAndMniRestaurarShows() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    w->showMinimized();
    QTRY_VERIFY(!w->isVisible());
    // The log still grows while hidden.
    w->InsertLogLine("durante");

    QAction* restore = w->Tray().Menu().findChild<QAction*>(QStringLiteral("mniRestaurar"));
    QVERIFY(restore);
    restore->trigger();
    QVERIFY(w->isVisible());
    QVERIFY(!w->isMinimized());
    QCOMPARE(w->LogLines().front(), std::string("durante"));

    // Shown already: it stays shown, in its normal state.
    restore->trigger();
    QVERIFY(w->isVisible());
    QVERIFY(!w->isMinimized());
  }

  void mniSairClosesTheWindow() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    QAction* quit = w->Tray().Menu().findChild<QAction*>(QStringLiteral("mniSair"));
    QVERIFY(quit);
    quit->trigger();
    QVERIFY(!w->isVisible());
  }

  void mniSairWhileHiddenEndsTheProgram() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    w->showMinimized();
    QTRY_VERIFY(!w->isVisible());
    QAction* quit = w->Tray().Menu().findChild<QAction*>(QStringLiteral("mniSair"));
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer::singleShot(3000, qApp, [] { QCoreApplication::exit(7); });  // still running
    QCOMPARE(QApplication::exec(), 0);
  }

  void closingSettingsWhileHiddenDoesNotEndTheProgram() {
    // The settings window has no owner: with the main window hidden it would be
    // the last window, and closing it must not end the program.
    auto w = MakeWindow();
    ShowAndWait(*w);
    bool sawSettings = false;
    ModalWatcher watcher([&](QWidget* modal) {
      sawSettings = qobject_cast<TfrmConfig*>(modal) != nullptr;
      w->hide();
    });
    QTimer::singleShot(0, Child<QPushButton>(*w, "btnConfig"), &QPushButton::click);
    QTimer::singleShot(1500, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QApplication::exec(), 7);
    QVERIFY(sawSettings);
  }

  void settingsWindowPausesTheTimer_data() {
    QTest::addColumn<bool>("timerBefore");
    QTest::newRow("scheduler on") << true;
    QTest::newRow("scheduler off after a failed start-up") << false;
  }

  void settingsWindowPausesTheTimer() {
    QFETCH(bool, timerBefore);
    auto w = MakeWindow();
    ShowAndWait(*w);
    auto* timer = Child<QTimer>(*w, "Timer");
    w->SetTimerEnabled(timerBefore);

    bool timerWhileOpen = true;
    ModalWatcher watcher([&](QWidget*) { timerWhileOpen = timer->isActive(); });
    Child<QPushButton>(*w, "btnConfig")->click();  // returns when the window has closed

    QCOMPARE(watcher.Seen().size(), std::size_t(1));
    QCOMPARE(watcher.Seen()[0].className, QStringLiteral("TfrmConfig"));
    QVERIFY(!watcher.Seen()[0].hasParent);
    QVERIFY(!timerWhileOpen);
    QVERIFY(timer->isActive());
    QVERIFY(!QApplication::activeModalWidget());
  }

  void settingsWindowOpensCentredOverTheMainWindow() {
    auto w = MakeWindow();
    ShowAndWait(*w);
    w->move(300, 100);  // away from the screen's centre
    QTRY_COMPARE(w->pos(), QPoint(300, 100));

    QPoint offset(1000, 1000);
    ModalWatcher watcher([&](QWidget* modal) {
      offset = modal->frameGeometry().center() - w->frameGeometry().center();
    });
    Child<QPushButton>(*w, "btnConfig")->click();
    QCOMPARE(watcher.Seen().size(), std::size_t(1));
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
  }

  void startUpShowsTheWaitPointerUntilItsErrorBox() {
    // A catalogue that nobody answers: the start-up holds the window until the
    // connection fails.
    QFile ini(home_->filePath(QStringLiteral("config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[MYSQL_BACKUP]\r\nHOST=127.0.0.1\r\nPORT=1\r\nUSER=nobody\r\n");
    ini.close();

    PointerRecordingWindow w(home_->path().toStdString());
    ShowAndWait(w);
    int pointerAtErrorBox = 0;
    ModalWatcher watcher([&](QWidget*) { pointerAtErrorBox = PointerShape(); });
    w.FormCreate();

    QCOMPARE(w.pointers.at("Conectando no banco mysql"), int(Qt::WaitCursor));
    QCOMPARE(watcher.Seen().size(), std::size_t(1));
    QCOMPARE(pointerAtErrorBox, -1);
    QCOMPARE(PointerShape(), -1);
  }

  void runShowsTheBusyPointerExceptOverItsModalWindows() {
    // A run with no settings ends at once with an error (no parent server); it is
    // busy from its first line to its close-out.
    PointerRecordingWindow w(home_->path().toStdString());
    ShowAndWait(w);
    Child<QPushButton>(w, "btnIniciar")->click();
    QCOMPARE(w.pointers.at("Iniciando processamento"), int(Qt::BusyCursor));
    QVERIFY(w.Core().LastRunFailed());
    QCOMPARE(PointerShape(), -1);

    // What the run does to the window: busy from Stop on to Stop off; the settings
    // window and a message opened meanwhile have the ordinary pointer.
    w.SetStopEnabled(true);
    QCOMPARE(PointerShape(), int(Qt::BusyCursor));
    std::vector<int> atModal;
    ModalWatcher watcher([&](QWidget*) { atModal.push_back(PointerShape()); });
    Child<QPushButton>(w, "btnConfig")->click();
    QCOMPARE(PointerShape(), int(Qt::BusyCursor));
    w.ShowMessage("mensagem");
    QCOMPARE(PointerShape(), int(Qt::BusyCursor));
    QCOMPARE(atModal, (std::vector<int>{-1, -1}));
    w.SetStopEnabled(true);  // a second call does not stack another pointer
    w.SetStopEnabled(false);
    QCOMPARE(PointerShape(), -1);
  }

  void statusViewShowsAFailedCheckWithoutAModalWindow() {
    // No catalogue answers: the check fails, and says why in the view.
    QFile ini(home_->filePath(QStringLiteral("config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[MYSQL_BACKUP]\r\nHOST=127.0.0.1\r\nPORT=1\r\nUSER=nobody\r\n");
    ini.close();
    auto w = MakeWindow();
    ShowAndWait(*w);
    w->Core().CarregarConfigIni();

    ModalWatcher watcher;
    Child<QPushButton>(*w, "btnStatus")->click();
    StatusWindow* view = w->StatusView();
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QVERIFY(!view->isModal());
    QVERIFY(!view->parentWidget());
    QVERIFY(!view->testAttribute(Qt::WA_QuitOnClose));
    const QString notice = Child<QLabel>(*view, "lblNotice")->text();
    // The heading, then the error's own text.
    QVERIFY2(notice.startsWith(QStringLiteral("Não foi possível verificar a situação:\n")) &&
                 !notice.section(u'\n', 1).trimmed().isEmpty(),
             qPrintable(notice));
    QVERIFY(!Child<QTableWidget>(*view, "tblPairs")->isVisible());
    QVERIFY(Child<QLabel>(*w, "StatusPanel2")->text().isEmpty());
    QCOMPARE(PointerShape(), -1);  // the wait pointer is gone with the check

    // The tray's "Situação" and "Atualizar" check again in the same view.
    view->close();
    w->Tray().Menu().findChild<QAction*>(QStringLiteral("mniStatus"))->trigger();
    QCOMPARE(w->StatusView(), view);
    QVERIFY(view->isVisible());
    Child<QLabel>(*view, "lblNotice")->clear();
    Child<QPushButton>(*view, "btnRefresh")->click();
    QCOMPARE(Child<QLabel>(*view, "lblNotice")->text(), notice);
    QVERIFY(watcher.Seen().empty());
  }

  void statusViewWaitsForTheRunAndTheRunChecksAfterwards() {
    // A run with no settings ends at once with an error; the view opened during it
    // says a run is on, and the check after the run's close-out fills it in.
    StatusDuringRunWindow w(home_->path().toStdString());
    ShowAndWait(w);
    ModalWatcher watcher;
    Child<QPushButton>(w, "btnIniciar")->click();
    QVERIFY(w.Core().LastRunFailed());
    QCOMPARE(w.noticeDuringRun,
             QStringLiteral("Uma sincronização está em andamento: a situação será verificada "
                            "quando ela terminar."));
    const QString after = Child<QLabel>(*w.StatusView(), "lblNotice")->text();
    QVERIFY2(after.startsWith(QStringLiteral("Não foi possível verificar a situação:")),
             qPrintable(after));
    // With no servers the check fails quietly: no message box, an empty count.
    QVERIFY(watcher.Seen().empty());
    QVERIFY(Child<QLabel>(w, "StatusPanel2")->text().isEmpty());
  }

  void formCreateWithStartupErrorShowsErrorBox() {
    // A catalogue that nobody answers: the start-up fails when it connects. The
    // hint still carries the version, the error is shown in an error box, and the
    // scheduler stays off.
    QFile ini(home_->filePath(QStringLiteral("config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[MYSQL_BACKUP]\r\nHOST=127.0.0.1\r\nPORT=1\r\nUSER=nobody\r\nDATABASE=backup\r\n");
    ini.close();

    auto w = MakeWindow();
    ModalWatcher watcher;
    w->FormCreate();

    const std::string version = TFuncoes::FileVersion();
    QVERIFY(!version.empty());
    QCOMPARE(w->Tray().Icon().toolTip(),
             QStringLiteral("Sincronizador dos backups do Contingência Versão.: ") +
                 QString::fromStdString(version));

    QCOMPARE(watcher.Seen().size(), std::size_t(1));
    const SeenModal& box = watcher.Seen()[0];
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Sincronizador"));
    QVERIFY(!box.text.isEmpty());
    QVERIFY(!Child<QTimer>(*w, "Timer")->isActive());
    // The log keeps what the start-up wrote before the error.
    const Lines log = w->LogLines();
    QCOMPARE(log.front(), std::string("Conectando no banco mysql"));
    QCOMPARE(log.back(), std::string("Log de execução"));

    // The window works all the same: the settings window switches the scheduler on.
    ModalWatcher settings;
    Child<QPushButton>(*w, "btnConfig")->click();
    QVERIFY(Child<QTimer>(*w, "Timer")->isActive());
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
