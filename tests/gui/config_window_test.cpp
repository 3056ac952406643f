// The settings window over a real settings record and a real config.ini in a
// temporary home folder. Message boxes are answered by a catcher that records them.

#include "settings/ui/config_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/vault.h"
#include "settings/ui/hour_edit.h"
#include "settings/variaveis.h"

namespace fs = std::filesystem;

namespace {

// The confirmation of a successful save. Tests compare the whole list of recorded texts with it,
// so a second box or a missing one fails as well as a wrong text.
const QString kSavedText = QString::fromUtf8("Configuração foi gravada com sucesso!");

// Every edit of the window with the setting it shows.
struct EditSetting {
  // The control's objectName, which Find looks up; renaming a control in the window means renaming
  // it here too.
  const char* name;
  // A pointer to member, so the same table can fill a record before the window is made and read it
  // back after a save, both through `record.*e.value`.
  std::string TVariaveis::*value;
};
// The start hour is not in this table, because its edit reshapes what it is given and has tests of
// its own. Tests also read meaning from the names: one that ends in "Senha" is expected to hide
// its text and to keep its outer blanks in config.ini.
const EditSetting kEdits[] = {
    {"edtHost", &TVariaveis::CONFIG_HOST},
    {"edtPorta", &TVariaveis::CONFIG_PORT},
    {"edtUsuario", &TVariaveis::CONFIG_USER},
    {"edtSistemas", &TVariaveis::ID_SISTEMAS},
    {"edtIntervalo", &TVariaveis::INTERVALO},
    {"edtAlertDays", &TVariaveis::ALERT_DAYS},
    {"edtPastaDestino", &TVariaveis::TargetPath},
    {"edtMysqlHost", &TVariaveis::MYSQL_HOST},
    {"edtMysqlPorta", &TVariaveis::MYSQL_PORT},
    {"edtMysqlUsuario", &TVariaveis::MYSQL_USER},
    {"edtMysqlSenha", &TVariaveis::MYSQL_PASS},
    {"edtMysqlDatabase", &TVariaveis::MYSQL_DB},
    {"edtFBIP", &TVariaveis::FB_HOST},
    {"edtFBPorta", &TVariaveis::FB_PORT},
    {"edtFBUsuario", &TVariaveis::FB_USER},
    {"edtFBSenha", &TVariaveis::FB_PASS},
    {"edtFBSQL", &TVariaveis::FB_SQL_VALIDACAO},
    {"edtEmNomeDe", &TVariaveis::EMAIL_FromName},
    {"edtDe", &TVariaveis::EMAIL_From},
    {"edtPara", &TVariaveis::EMAIL_To},
    {"edtAssunto", &TVariaveis::EMAIL_Subject},
    {"edtMensagem", &TVariaveis::EMAIL_Message},
    {"edtSMTP", &TVariaveis::EMAIL_SmtpHost},
    {"edtSMTPPorta", &TVariaveis::EMAIL_SmtpPort},
    {"edtSMTPUsuario", &TVariaveis::EMAIL_Login},
    {"edtSMTPSenha", &TVariaveis::EMAIL_Pass},
};

// Every flag box with its flag.
struct FlagSetting {
  const char* name;
  bool TVariaveis::*value;
};
// The position matters as well as the pairing. The save test ticks the boxes at even indexes, so
// here ckAgendamentoAtivo, ckFBDeepValidation, ckSSL and ckSomenteComErro are on and the other
// three are off.
const FlagSetting kFlags[] = {
    {"ckAgendamentoAtivo", &TVariaveis::DELAY_ACTIVE},
    {"ckFBVerbose", &TVariaveis::FB_VERBOSE},
    {"ckFBDeepValidation", &TVariaveis::FB_DEEP_VALIDATION},
    {"ckAtivado", &TVariaveis::EMAIL_ACTIVE},
    {"ckSSL", &TVariaveis::EMAIL_SSL},
    {"ckEnviarConfig", &TVariaveis::EMAIL_ENVIAR_CONFIG},
    {"ckSomenteComErro", &TVariaveis::EMAIL_ONLY_WITH_ERROR},
};

// Monday to Sunday, in the order of the characters in the `ticked` and `ticks` columns: character
// i belongs to box i, so "1010100" stands for ckSeg, ckQua and ckSex.
const char* const kDayBoxes[] = {"ckSeg", "ckTer", "ckQua", "ckQui", "ckSex", "ckSab", "ckDom"};

// Answers every message box that opens while it lives and records what it said.
class MessageBoxCatcher : public QObject {
 public:
  struct Box {
    QMessageBox::Icon icon;
    QString text;
  };

  // A modal message box runs its own event loop inside the click that opened it, so the test's
  // next line waits until the box is closed. The timer keeps firing in that nested loop and closes
  // the box from there. The catcher must therefore exist before the action that may open a box;
  // made afterwards, it would never get its turn.
  MessageBoxCatcher() {
    connect(&timer_, &QTimer::timeout, this, &MessageBoxCatcher::answer);
    timer_.start(10);
  }

  QStringList texts() const {
    QStringList all;
    for (const Box& b : boxes) all << b.text;
    return all;
  }

  // In the order the boxes were answered. Tests check the size before they read an element, since
  // a failed QCOMPARE returns from the test.
  std::vector<Box> boxes;

 private:
  // Takes at most one box per tick. Ticks with no modal widget, or with one that is not a message
  // box, do nothing. Since done() hides the box, the visibility test keeps a later tick from
  // recording the same box twice.
  void answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    boxes.push_back({box->icon(), box->text()});
    box->done(QMessageBox::Ok);
  }

  QTimer timer_;
};

// Null when no descendant has both this objectName and the type T. The search goes through all
// levels, so it does not matter which group box holds the control.
template <typename T>
T* Find(QWidget& window, const char* name) {
  return window.findChild<T*>(QString::fromLatin1(name));
}

// One distinct value per edit, with blanks around it and a non-ASCII letter.
std::string SampleValue(const char* name) { return std::string("  valor ç ") + name + "  "; }

// A file that cannot be opened gives the same empty array as an empty file, so a test that relies
// on the content has to check first that there is some.
QByteArray ReadFile(const fs::path& path) {
  QFile f(QString::fromStdString(path.string()));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The same settings in two writes of config.ini: protected values are drawn anew
// each time, so those lines are compared by what they open to.
bool SameSettings(const QByteArray& first, const QByteArray& second) {
  // Lines are compared by position, so the same settings written in another order count as
  // different.
  const QList<QByteArray> a = first.split('\n'), b = second.split('\n');
  if (a.size() != b.size()) return false;
  // Made while XDG_CONFIG_HOME still points at the test's own folder, so that it works with the
  // key the save used.
  const PasswordVault vault = PasswordVault::ForCurrentAccount();
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const qsizetype eqA = a[i].indexOf('='), eqB = b[i].indexOf('=');
    // Lines that differ must at least be the same key with another value. When only the second
    // line lacks "=", eqB is -1 and left() gives an empty name, which does not match a named key.
    if (eqA < 0 || a[i].left(eqA) != b[i].left(eqB)) return false;
    const std::string va = a[i].mid(eqA + 1).trimmed().toStdString();
    const std::string vb = b[i].mid(eqB + 1).trimmed().toStdString();
    // Two plain values that differ are a real difference. Only a pair of protected ones may differ
    // in the file and still hold the same setting.
    if (!PasswordVault::IsProtected(va) || !PasswordVault::IsProtected(vb)) return false;
    if (vault.Unprotect(va) != vault.Unprotect(vb)) return false;
  }
  return true;
}

}  // namespace

// Most tests fill a record, build the window over it, act on controls found by name, and then look
// at the record, the message boxes and config.ini. QtTest runs init and cleanup around each data
// row, not once per function, so every row starts with empty folders and a config.ini found by a
// test was written by that same row.
class ConfigWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void showsTheLayoutOfTheWindow();
  void tabWalksTheControlsInOrderAndEscapeKeepsTheWindow();
  void fillsEditsFromTheRecord();
  void fillsFlagBoxesFromTheRecord_data();
  void fillsFlagBoxesFromTheRecord();
  void ticksDayBoxesFromDaysOfWeek_data();
  void ticksDayBoxesFromDaysOfWeek();
  void saveRebuildsDaysOfWeek_data();
  void saveRebuildsDaysOfWeek();
  void saveCopiesEveryControlUntrimmedAndWritesConfig();
  void hourEditShowsAndStoresTheStartHour_data();
  void hourEditShowsAndStoresTheStartHour();
  void hourEditReportsAnIncompleteChange_data();
  void hourEditReportsAnIncompleteChange();
  void saveWithAnIncompleteHourReportsAndDoesNotSave();
  void closingDropsChanges_data();
  void closingDropsChanges();
  void savingTwiceConfirmsTwiceAndWritesTheSameFile();
  void failedSaveShowsTheErrorInsteadOfTheConfirmation_data();
  void failedSaveShowsTheErrorInsteadOfTheConfirmation();

 private:
  fs::path home() const { return fs::path(home_->path().toStdString()); }
  // Nothing creates this file before a save, so tests of closing and of incomplete hours take its
  // absence as proof that nothing was written.
  fs::path configIni() const { return home() / "config.ini"; }

  std::unique_ptr<QTemporaryDir> home_;
  // Kept apart from home_, so that the password key lies outside the folder of the settings.
  std::unique_ptr<QTemporaryDir> accountConfig_;
  // What XDG_CONFIG_HOME held before init changed it; cleanup puts it back so that a test leaves
  // the process environment as it was.
  QByteArray oldXdg_;
};

void ConfigWindowTest::init() {
  home_ = std::make_unique<QTemporaryDir>();
  accountConfig_ = std::make_unique<QTemporaryDir>();
  QVERIFY(home_->isValid() && accountConfig_->isValid());
  // The password key is made in the test's own folder, never in the account's.
  oldXdg_ = qgetenv("XDG_CONFIG_HOME");
  // Has to happen before the test body runs, since a save protects the passwords and SameSettings
  // opens them again, and both must find the same key.
  qputenv("XDG_CONFIG_HOME", accountConfig_->path().toLocal8Bit());
}

void ConfigWindowTest::cleanup() {
  // qgetenv returns an empty array both for an unset variable and for one set to nothing. Both end
  // up unset, which means the same for this variable.
  if (oldXdg_.isEmpty())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldXdg_);
  // Resetting the pointers deletes the folders. The record and the window were locals of the test,
  // so they are already gone by now.
  home_.reset();
  accountConfig_.reset();
}

void ConfigWindowTest::showsTheLayoutOfTheWindow() {
  TVariaveis record(home());
  TfrmConfig window(record);
  window.show();

  QCOMPARE(window.windowTitle(), QString::fromUtf8("Configurações"));
  // The design size, or larger when the font needs more room.
  QVERIFY2(window.width() >= 849 && window.height() >= 528,
           qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));

  const std::pair<const char*, const char*> boxes[] = {
      {"gbSchedule", " Agendamento "},
      {"gbGeneral", " Geral "},
      {"gbMysql", " Acesso ao banco MySQL dos backups "},
      {"gbFirebird", " Acesso ao banco Firebird após a sincronização "},
      {"gbEmail", " Configurações de envio de email"},
  };
  // The lower edge of the box before, carried from one turn to the next, so each box is checked
  // against its neighbour above.
  int top = 0;
  for (const auto& [name, title] : boxes) {
    auto* box = Find<QGroupBox>(window, name);
    QVERIFY2(box, name);
    QCOMPARE(box->title(), QString::fromUtf8(title));
    QVERIFY2(box->y() >= top, name);  // stacked from the top, in this order
    // QRect::bottom() is the last row inside the box, y + height - 1: a box at y 10 that is 100
    // high gives 109, and the next one must not begin above that.
    top = box->geometry().bottom();
  }
  // The mail box fills the room down to the button panel at the bottom.
  auto* panel = Find<QWidget>(window, "pnlButtons");
  QVERIFY(panel);
  // `top` now holds the lower edge of gbEmail, so the panel must begin 1 to 11 pixels below it:
  // neither touching the box nor leaving a visible hole.
  QVERIFY(panel->y() > top && panel->y() - top < 12);
  QCOMPARE(panel->geometry().bottom(), window.height() - 1);

  for (const auto& [name, caption] :
       {std::pair{"btnSave", "&Gravar"}, std::pair{"btnClose", "&Sair"}}) {
    auto* button = Find<QPushButton>(window, name);
    QVERIFY2(button, name);
    // The ampersand marks the access key and is part of the text. Losing it would also break the
    // Alt+G save in savingTwiceConfirmsTwiceAndWritesTheSameFile.
    QCOMPARE(button->text(), QString::fromLatin1(caption));
    QVERIFY2(button->width() >= 85 && button->height() >= 32, name);
    QVERIFY2(!button->icon().pixmap(16, 16).isNull(), name);  // the picture was linked in
  }

  const std::pair<const char*, const char*> tips[] = {
      {"edtSistemas", "Sistemas envolvidos na sincronização"},
      {"edtIntervalo", "Intervalo de dias entre a última sincronização e outra do mesmo banco"},
      {"edtAlertDays",
       "Dias além do intervalo até um par ser considerado atrasado (o dobro: crítico)"},
      {"ckFBVerbose", "Exibir log do restore (Demora mais tempo de processamento)"},
      {"ckFBDeepValidation",
       "Verificar o banco novo inteiro antes de colocá-lo em uso (Demora mais tempo de "
       "processamento)"},
  };
  for (const auto& [name, tip] : tips) {
    auto* control = Find<QWidget>(window, name);
    QVERIFY2(control, name);
    QCOMPARE(control->toolTip(), QString::fromUtf8(tip));
  }

  for (const EditSetting& e : kEdits) {
    auto* edit = Find<QLineEdit>(window, e.name);
    QVERIFY2(edit, e.name);
    // True for edtMysqlSenha, edtFBSenha and edtSMTPSenha. Every other edit in the table must show
    // its text openly, so a new password field needs the same ending to pass.
    const bool password = QByteArray(e.name).endsWith("Senha");
    QCOMPARE(edit->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);
  }
  for (const char* centred : {"edtIntervalo", "edtAlertDays"}) {
    QCOMPARE(Find<QLineEdit>(window, centred)->alignment() & Qt::AlignHorizontal_Mask,
             Qt::AlignHCenter);
  }
  // The alert days sit right after the interval, captioned, in the same row.
  auto* interval = Find<QLineEdit>(window, "edtIntervalo");
  auto* alert = Find<QLineEdit>(window, "edtAlertDays");
  auto* target = Find<QLineEdit>(window, "edtPastaDestino");
  // An edit's own x() and y() count from its parent. Mapping to the window makes the three
  // positions comparable whatever containers the edits sit in.
  const auto x = [&](QWidget* w) { return w->mapTo(&window, QPoint(0, 0)); };
  QVERIFY(x(interval).x() < x(alert).x() && x(alert).x() < x(target).x());
  QCOMPARE(x(alert).y(), x(interval).y());
  // A caption is found through its buddy link and not by its position. Without a link the result
  // is an empty string, so the comparison below fails instead of crashing.
  const auto captionOf = [&](QWidget* edit) {
    for (QLabel* label : window.findChildren<QLabel*>())
      if (label->buddy() == edit) return label->text();
    return QString();
  };
  QCOMPARE(captionOf(alert), QStringLiteral("Dias p/ alerta"));

  auto* format = Find<QLabel>(window, "lblFormato24hs");
  QVERIFY(format);
  QCOMPARE(format->text(), QStringLiteral("Formato 24hs"));
  QCOMPARE(format->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  QCOMPARE(Find<HourEdit>(window, "edtHoraSincronismo")->maxLength(), 5);
}

void ConfigWindowTest::tabWalksTheControlsInOrderAndEscapeKeepsTheWindow() {
  TVariaveis record(home());
  record.HOUR_START = "22:00";
  TfrmConfig window(record);
  window.show();
  // Key presses go to the application's focus widget, which exists only while a window is active;
  // without this wait the walk could start with a null widget.
  QVERIFY(QTest::qWaitForWindowActive(&window));

  // The first control stands at both ends of the list: its second mention checks that Tab goes
  // round from btnClose to the start.
  const QStringList expected = {
      "ckAgendamentoAtivo", "edtHoraSincronismo", "ckSeg", "ckTer", "ckQua", "ckQui", "ckSex",
      "ckSab", "ckDom", "edtHost", "edtPorta", "edtUsuario", "edtSistemas", "edtIntervalo",
      "edtAlertDays", "edtPastaDestino", "edtMysqlHost", "edtMysqlPorta", "edtMysqlUsuario",
      "edtMysqlSenha", "edtMysqlDatabase",
      // ckFBVerbose is passed by
      "ckFBDeepValidation", "edtFBIP", "edtFBPorta", "edtFBUsuario", "edtFBSenha", "edtFBSQL",
      "ckAtivado", "ckSSL", "ckEnviarConfig", "ckSomenteComErro", "edtEmNomeDe", "edtDe", "edtPara",
      "edtAssunto", "edtMensagem", "edtSMTP", "edtSMTPPorta", "edtSMTPUsuario", "edtSMTPSenha",
      "btnSave", "btnClose", "ckAgendamentoAtivo"};
  Find<QWidget>(window, "ckAgendamentoAtivo")->setFocus(Qt::TabFocusReason);
  QStringList walked = {QApplication::focusWidget()->objectName()};
  // Bounded by the expected length and not by reaching the first control again, so a broken order
  // cannot loop for ever. A control that is skipped or added shifts all later names, and the
  // comparison shows where.
  while (walked.size() < expected.size()) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked << QApplication::focusWidget()->objectName();
  }
  QCOMPARE(walked, expected);

  // A QDialog closes on Escape by default, so a window that is still visible shows that this
  // default does not apply here.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QVERIFY(window.isVisible());
  QVERIFY(!fs::exists(configIni()));
}

void ConfigWindowTest::fillsEditsFromTheRecord() {
  TVariaveis record(home());
  for (const EditSetting& e : kEdits) record.*e.value = SampleValue(e.name);
  // The window is never shown in this test, so the edits must get their texts while it is being
  // constructed. The record therefore has to be filled before this line.
  TfrmConfig window(record);
  for (const EditSetting& e : kEdits) {
    QCOMPARE(Find<QLineEdit>(window, e.name)->text(), QString::fromStdString(SampleValue(e.name)));
  }
}

void ConfigWindowTest::fillsFlagBoxesFromTheRecord_data() {
  QTest::addColumn<int>("onlyTrue");  // index into kFlags; -1: every flag false
  QTest::newRow("none") << -1;
  // One row per flag with only that flag true, after the row with none. A box tied to the wrong
  // flag fails in the row of either of them, which a single all-true row would not reveal.
  for (int i = 0; i < int(std::size(kFlags)); ++i) QTest::newRow(kFlags[i].name) << i;
}

void ConfigWindowTest::fillsFlagBoxesFromTheRecord() {
  QFETCH(int, onlyTrue);
  TVariaveis record(home());
  // Writes the false flags too, so the result does not depend on what a new record starts with.
  for (int i = 0; i < int(std::size(kFlags)); ++i) record.*kFlags[i].value = (i == onlyTrue);
  TfrmConfig window(record);
  for (int i = 0; i < int(std::size(kFlags)); ++i) {
    QVERIFY2(Find<QCheckBox>(window, kFlags[i].name)->isChecked() == (i == onlyTrue),
             kFlags[i].name);
  }
}

void ConfigWindowTest::ticksDayBoxesFromDaysOfWeek_data() {
  QTest::addColumn<QString>("daysOfWeek");
  QTest::addColumn<QString>("ticked");  // one character per box, Seg to Dom
  QTest::newRow("all seven") << "seg,ter,qua,qui,sex,sab,dom"
                             << "1111111";
  QTest::newRow("some") << "seg,qua,sex"
                        << "1010100";
  // A day counts as soon as its three letters occur somewhere in the text: "segunda" contains
  // "seg" and "terca" contains "ter". The rows below show that case does not matter and that words
  // in between are ignored.
  QTest::newRow("full names") << "segunda,terca"
                              << "1100000";
  QTest::newRow("upper case") << "SEG,Dom"
                              << "1000001";
  QTest::newRow("inside other text") << "quinta-feira e sabado"
                                     << "0001010";
  // The trailing comma is the form a save without Sunday produces, so this row checks that the
  // window can read its own output.
  QTest::newRow("Monday to Friday, trailing comma") << "seg,ter,qua,qui,sex,"
                                                    << "1111100";
  QTest::newRow("empty") << ""
                         << "0000000";
  QTest::newRow("no abbreviation") << "todos"
                                   << "0000000";
}

void ConfigWindowTest::ticksDayBoxesFromDaysOfWeek() {
  QFETCH(QString, daysOfWeek);
  QFETCH(QString, ticked);
  TVariaveis record(home());
  record.DAYS_OF_WEEK = daysOfWeek.toStdString();
  TfrmConfig window(record);
  QString shown;
  for (const char* name : kDayBoxes)
    shown += Find<QCheckBox>(window, name)->isChecked() ? '1' : '0';
  QCOMPARE(shown, ticked);
}

void ConfigWindowTest::saveRebuildsDaysOfWeek_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("ticks");  // one character per box; empty: left as filled
  QTest::addColumn<QString>("after");
  QTest::newRow("all seven") << ""
                             << "1111111"
                             << "seg,ter,qua,qui,sex,sab,dom";
  // Each day from Monday to Saturday is written with a comma after it, and Sunday, the last,
  // without one. Any selection without Sunday therefore ends in a comma, as in "sab," below, while
  // Sunday alone gives "dom".
  QTest::newRow("Monday to Friday") << ""
                                    << "1111100"
                                    << "seg,ter,qua,qui,sex,";
  QTest::newRow("only Sunday") << "seg"
                               << "0000001"
                               << "dom";
  QTest::newRow("only Saturday") << ""
                                 << "0000010"
                                 << "sab,";
  QTest::newRow("none") << "seg,ter,qua,qui,sex,sab,dom"
                        << "0000000"
                        << "";
  QTest::newRow("full names rewritten short") << "segunda,terca"
                                              << ""
                                              << "seg,ter,";
  QTest::newRow("upper case rewritten") << "SEG,DOM"
                                        << ""
                                        << "seg,dom";
}

void ConfigWindowTest::saveRebuildsDaysOfWeek() {
  QFETCH(QString, before);
  QFETCH(QString, ticks);
  QFETCH(QString, after);
  TVariaveis record(home());
  record.DAYS_OF_WEEK = before.toStdString();
  TfrmConfig window(record);
  // An empty `ticks` makes no turns, so the boxes stay as the window filled them from `before`:
  // "segunda,terca" ticks two boxes and is then saved as "seg,ter,".
  for (int i = 0; i < ticks.size(); ++i)
    Find<QCheckBox>(window, kDayBoxes[i])->setChecked(ticks[i] == '1');

  MessageBoxCatcher catcher;
  Find<QPushButton>(window, "btnSave")->click();

  QCOMPARE(catcher.texts(), QStringList{kSavedText});
  QCOMPARE(QString::fromStdString(record.DAYS_OF_WEEK), after);
  // A second record over the same home knows only what Initialize reads, so this checks the file
  // and not the values left in memory.
  TVariaveis reread(home());
  reread.Initialize();
  QCOMPARE(QString::fromStdString(reread.DAYS_OF_WEEK), after);
}

void ConfigWindowTest::saveCopiesEveryControlUntrimmedAndWritesConfig() {
  TVariaveis record(home());
  // Values the window neither shows nor changes.
  record.DELAY = 12;
  record.EMAIL_ConfirmReceipt = true;
  record.ACCESS_SALT = "sal-secreto";
  record.FTPServer = "ftp.exemplo";
  record.FTPPass = "ftp-senha";
  TfrmConfig window(record);
  window.show();

  for (const EditSetting& e : kEdits)
    Find<QLineEdit>(window, e.name)->setText(QString::fromStdString(SampleValue(e.name)));
  // Alternating states catch a flag copied from its neighbour in the table, which equal states
  // would hide.
  for (int i = 0; i < int(std::size(kFlags)); ++i)
    Find<QCheckBox>(window, kFlags[i].name)->setChecked(i % 2 == 0);
  Find<HourEdit>(window, "edtHoraSincronismo")->setText(QStringLiteral("07:45"));
  // No other day is ticked here, which is why both the record and the file are expected to hold
  // "qua,".
  Find<QCheckBox>(window, "ckQua")->setChecked(true);

  MessageBoxCatcher catcher;
  Find<QPushButton>(window, "btnSave")->click();

  QCOMPARE(catcher.boxes.size(), std::size_t{1});
  QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
  QCOMPARE(catcher.boxes[0].text, kSavedText);
  QVERIFY(window.isVisible());  // a save leaves the window open

  // The record gets the text exactly as it stands in the edit, blanks included. Only the trip
  // through the file, checked further down, removes them.
  for (const EditSetting& e : kEdits) QCOMPARE(record.*e.value, SampleValue(e.name));
  for (int i = 0; i < int(std::size(kFlags)); ++i)
    QVERIFY2(record.*kFlags[i].value == (i % 2 == 0), kFlags[i].name);
  QCOMPARE(record.HOUR_START, std::string("07:45"));
  QCOMPARE(record.DAYS_OF_WEEK, std::string("qua,"));
  QCOMPARE(record.DELAY, 12.0);
  QVERIFY(record.EMAIL_ConfirmReceipt);
  QCOMPARE(record.ACCESS_SALT, std::string("sal-secreto"));
  QCOMPARE(record.FTPServer, std::string("ftp.exemplo"));
  QCOMPARE(record.FTPPass, std::string("ftp-senha"));

  // What a fresh start reads back. The file drops the blanks around plain values;
  // protected passwords keep theirs.
  TVariaveis reread(home());
  reread.Initialize();
  for (const EditSetting& e : kEdits) {
    const QString written = QString::fromStdString(SampleValue(e.name));
    const bool password = QByteArray(e.name).endsWith("Senha");
    // "  valor ç edtHost  " comes back as "valor ç edtHost", while the value of edtMysqlSenha
    // comes back with its blanks, since they were protected together with the text.
    QCOMPARE(QString::fromStdString(reread.*e.value), password ? written : written.trimmed());
  }
  for (int i = 0; i < int(std::size(kFlags)); ++i)
    QVERIFY2(reread.*kFlags[i].value == (i % 2 == 0), kFlags[i].name);
  QCOMPARE(reread.HOUR_START, std::string("07:45"));
  QCOMPARE(reread.DAYS_OF_WEEK, std::string("qua,"));
  QCOMPARE(reread.DELAY, 12.0);
  QVERIFY(reread.EMAIL_ConfirmReceipt);
  QCOMPARE(reread.ACCESS_SALT, std::string("sal-secreto"));
  QVERIFY(reread.FTPServer.empty());  // never written to the file
  // Searches the raw bytes as well, because an empty FTPServer after the reread says nothing about
  // the password.
  QVERIFY(!ReadFile(configIni()).contains("ftp-senha"));
}

void ConfigWindowTest::hourEditShowsAndStoresTheStartHour_data() {
  QTest::addColumn<QString>("hourStart");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("stored");
  QTest::newRow("two-digit hour") << "22:00"
                                  << "22:00"
                                  << "22:00";
  QTest::newRow("leading zero") << "06:30"
                                << "06:30"
                                << "06:30";
  // A missing leading digit shows as a blank of the mask and is filled with a zero on saving:
  // "6:30" is shown as "_6:30" and stored as "06:30".
  QTest::newRow("one-digit hour") << "6:30"
                                  << "_6:30"
                                  << "06:30";
  QTest::newRow("midnight") << "00:00"
                            << "00:00"
                            << "00:00";
  // Seconds are dropped on display and stay dropped after the save, so saving an untouched window
  // can still change the stored text.
  QTest::newRow("with seconds") << "22:00:00"
                                << "22:00"
                                << "22:00";
  QTest::newRow("empty") << ""
                         << "__:__"
                         << "";
  QTest::newRow("no digits") << "abc"
                             << "__:__"
                             << "";
}

void ConfigWindowTest::hourEditShowsAndStoresTheStartHour() {
  QFETCH(QString, hourStart);
  QFETCH(QString, shown);
  QFETCH(QString, stored);
  TVariaveis record(home());
  record.HOUR_START = hourStart.toStdString();
  TfrmConfig window(record);
  // displayText() keeps the underscores of the mask's blank places; text() would leave them out,
  // and "_6:30" could not be told from "6:30".
  QCOMPARE(Find<HourEdit>(window, "edtHoraSincronismo")->displayText(), shown);

  MessageBoxCatcher catcher;
  Find<QPushButton>(window, "btnSave")->click();
  // In the rows "empty" and "no digits" this also shows that an incomplete hour nobody has edited
  // does not hold up a save.
  QCOMPARE(catcher.texts(), QStringList{kSavedText});
  QCOMPARE(QString::fromStdString(record.HOUR_START), stored);
}

void ConfigWindowTest::hourEditReportsAnIncompleteChange_data() {
  QTest::addColumn<QString>("hourStart");
  QTest::addColumn<bool>("clear");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("reported");
  // A report needs both conditions: the hour was changed and is incomplete. The digits fill the
  // mask from the left, so "0730" gives 07:30, "12" leaves both minute places blank and "123"
  // leaves the last one. Clearing counts as a change; the last row has an empty hour that was
  // never touched.
  QTest::newRow("complete hour typed") << "22:00" << true << "0730" << false;
  QTest::newRow("one digit typed") << "22:00" << true << "1" << true;
  QTest::newRow("minutes missing") << "22:00" << true << "12" << true;
  QTest::newRow("one minute digit missing") << "22:00" << true << "123" << true;
  QTest::newRow("cleared") << "22:00" << true << "" << true;
  QTest::newRow("incomplete but unchanged") << "" << false << "" << false;
}

void ConfigWindowTest::hourEditReportsAnIncompleteChange() {
  QFETCH(QString, hourStart);
  QFETCH(bool, clear);
  QFETCH(QString, typed);
  QFETCH(bool, reported);
  TVariaveis record(home());
  record.HOUR_START = hourStart.toStdString();
  TfrmConfig window(record);
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  auto* hour = Find<HourEdit>(window, "edtHoraSincronismo");
  hour->setFocus(Qt::TabFocusReason);
  QVERIFY(hour->hasFocus());
  if (clear) {
    hour->selectAll();
    QTest::keyClick(hour, Qt::Key_Delete);
    // Puts the cursor on the first place of the mask, so that the digits typed next start with the
    // hour.
    hour->home(false);
  }
  QTest::keyClicks(hour, typed);

  MessageBoxCatcher catcher;
  // Leaving the edit is what sets off the check, and Tab leaves it as an operator would. The
  // report may come only after the key event has been handled, hence the waiting comparisons
  // below.
  QTest::keyClick(hour, Qt::Key_Tab);
  if (reported) {
    QTRY_COMPARE(catcher.boxes.size(), std::size_t{1});
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(catcher.boxes[0].text.contains(QString::fromUtf8("hora inválido")));
    // The window's focus stays in the edit (the offscreen platform leaves no
    // window active after a message box, so the application's focus is not asked).
    QTRY_COMPARE(window.focusWidget(), static_cast<QWidget*>(hour));
  } else {
    // An absence cannot be waited for, so this gives a late report, and the catcher's 10 ms timer,
    // enough time to show up before the list is expected to be empty.
    QTest::qWait(100);
    QVERIFY(catcher.boxes.empty());
    // The next control in the tab order: a complete or untouched hour lets the focus move on.
    QCOMPARE(QApplication::focusWidget(), Find<QWidget>(window, "ckSeg"));
  }
  QVERIFY(!fs::exists(configIni()));
}

void ConfigWindowTest::saveWithAnIncompleteHourReportsAndDoesNotSave() {
  TVariaveis record(home());
  record.HOUR_START = "22:00";
  record.CONFIG_HOST = "antes";
  TfrmConfig window(record);
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  auto* hour = Find<HourEdit>(window, "edtHoraSincronismo");
  hour->setFocus(Qt::TabFocusReason);
  hour->selectAll();
  QTest::keyClick(hour, Qt::Key_Delete);
  hour->home(false);
  QTest::keyClicks(hour, "1");
  // setText does not move the focus, so the incomplete hour is still unreported when the button is
  // pressed. The changed host shows afterwards whether anything was copied.
  Find<QLineEdit>(window, "edtHost")->setText("depois");

  MessageBoxCatcher catcher;
  // A real mouse press, unlike click(), can take the focus from the hour edit. Leaving the edit
  // and saving then both meet the incomplete hour, and the operator must still see one warning
  // only.
  QTest::mouseClick(Find<QPushButton>(window, "btnSave"), Qt::LeftButton);
  QTRY_COMPARE(catcher.boxes.size(), std::size_t{1});
  QTest::qWait(100);  // a report left waiting by the focus change must not come twice

  QCOMPARE(catcher.boxes.size(), std::size_t{1});
  QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
  QCOMPARE(window.focusWidget(), static_cast<QWidget*>(hour));
  // The host was valid but is not copied either: the hour is checked before any control reaches
  // the record, so a refused save leaves no half-changed settings.
  QCOMPARE(record.CONFIG_HOST, std::string("antes"));
  QCOMPARE(record.HOUR_START, std::string("22:00"));
  QVERIFY(!fs::exists(configIni()));
}

void ConfigWindowTest::closingDropsChanges_data() {
  QTest::addColumn<bool>("byButton");
  QTest::newRow("Sair") << true;
  QTest::newRow("window's close button") << false;
}

void ConfigWindowTest::closingDropsChanges() {
  QFETCH(bool, byButton);
  TVariaveis record(home());
  for (const EditSetting& e : kEdits) record.*e.value = SampleValue(e.name);
  record.HOUR_START = "22:00";
  record.DAYS_OF_WEEK = "seg,ter";
  record.EMAIL_SSL = true;
  TfrmConfig window(record);
  window.show();

  // Changes a control of each kind, so that a control which writes to the record at once, and not
  // on saving, is caught below.
  for (const EditSetting& e : kEdits) Find<QLineEdit>(window, e.name)->setText("mudado");
  Find<HourEdit>(window, "edtHoraSincronismo")->setText("01:01");
  Find<QCheckBox>(window, "ckDom")->setChecked(true);
  Find<QCheckBox>(window, "ckSSL")->setChecked(false);

  MessageBoxCatcher catcher;
  if (byButton)
    Find<QPushButton>(window, "btnClose")->click();
  else
    window.close();

  QVERIFY(!window.isVisible());
  QCOMPARE(window.result(), int(QDialog::Rejected));
  // Closing asks nothing about unsaved changes; they are dropped without a message.
  QVERIFY(catcher.boxes.empty());
  for (const EditSetting& e : kEdits) QCOMPARE(record.*e.value, SampleValue(e.name));
  QCOMPARE(record.HOUR_START, std::string("22:00"));
  QCOMPARE(record.DAYS_OF_WEEK, std::string("seg,ter"));
  QVERIFY(record.EMAIL_SSL);
  QVERIFY(!fs::exists(configIni()));
}

void ConfigWindowTest::savingTwiceConfirmsTwiceAndWritesTheSameFile() {
  TVariaveis record(home());
  TfrmConfig window(record);
  window.show();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  for (const EditSetting& e : kEdits)
    Find<QLineEdit>(window, e.name)->setText(QString::fromStdString(SampleValue(e.name)));
  Find<HourEdit>(window, "edtHoraSincronismo")->setText("05:15");

  MessageBoxCatcher catcher;
  Find<QPushButton>(window, "btnSave")->click();
  QCOMPARE(catcher.texts(), QStringList{kSavedText});
  const QByteArray first = ReadFile(configIni());
  // Needed for the comparison at the end: two reads that both failed would give two empty arrays,
  // and SameSettings would call them equal.
  QVERIFY(!first.isEmpty());

  // The second time through the access key, in the active window.
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  // Alt+G reaches btnSave through the ampersand in its text. Shortcuts work only in the active
  // window, and the first message box may have left it inactive.
  QTest::keyClick(&window, Qt::Key_G, Qt::AltModifier);
  // The catcher keeps its list between the saves, so the second confirmation shows as two equal
  // entries and not as one.
  QTRY_COMPARE(catcher.texts(), (QStringList{kSavedText, kSavedText}));
  QVERIFY(window.isVisible());
  // A plain comparison of the bytes would fail on the password lines, which differ between any two
  // saves.
  QVERIFY(SameSettings(first, ReadFile(configIni())));
}

void ConfigWindowTest::failedSaveShowsTheErrorInsteadOfTheConfirmation_data() {
  QTest::addColumn<bool>("configIsFolder");
  QTest::newRow("config.ini is a folder") << true;
  QTest::newRow("home cannot be created") << false;
}

void ConfigWindowTest::failedSaveShowsTheErrorInsteadOfTheConfirmation() {
  QFETCH(bool, configIsFolder);
  fs::path where = home();
  if (configIsFolder) {
    // With a folder of that name in the way, the home is usable but config.ini cannot be opened
    // for writing.
    fs::create_directory(configIni());
  } else {
    // A home below a plain file cannot hold any file, whoever runs the test.
    std::ofstream(home() / "arquivo") << "x";
    where = home() / "arquivo" / "casa";
  }
  // Neither the record nor the window has to write to its home when it is made, so the unusable
  // path first matters when the button is clicked.
  TVariaveis record(where);
  TfrmConfig window(record);
  window.show();
  Find<QLineEdit>(window, "edtHost")->setText(" novo-host ");

  MessageBoxCatcher catcher;
  Find<QPushButton>(window, "btnSave")->click();

  QCOMPARE(catcher.boxes.size(), std::size_t{1});
  QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
  // The message names the full path, which tells the two rows apart. With the count of one above,
  // it also proves that no confirmation followed the error.
  QCOMPARE(catcher.boxes[0].text,
           QString::fromStdString("Unable to write to " + (where / "config.ini").string()));
  QVERIFY(window.isVisible());
  // The record already holds the new values, as the running program will use them.
  QCOMPARE(record.CONFIG_HOST, std::string(" novo-host "));
}

// Supplies a main() that creates the QApplication the widgets need and runs the private slots as
// tests, apart from init, cleanup and the _data functions, which it calls around them.
QTEST_MAIN(ConfigWindowTest)
#include "config_window_test.moc"
