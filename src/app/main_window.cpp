#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "app/run_log_view.h"
#include "app/status_window.h"
#include "app/tray_icon.h"
#include "app/wait_cursor.h"
#include "common/funcoes.h"
#include "monitoring/turn_history.h"
#include "settings/ui/config_window.h"
#include "sync/log_file.h"
#include "sync/standby_metrics.h"
#include "sync/standby_status.h"

// The pictures live in a static library; this pulls them into the program.
static void InitPictures() { Q_INIT_RESOURCE(resources); }

namespace {

const QString kCaption = QStringLiteral("Sincronizador de backups do contingência");
const QString kMessageCaption = QStringLiteral("Sincronizador");
const QString kHintPrefix = QStringLiteral("Sincronizador dos backups do Contingência Versão.: ");

// Design size of the client area; the right-anchored buttons keep the distance to
// the right edge that they have at this width.
constexpr int kClientWidth = 766;
constexpr int kClientHeight = 533;

constexpr int kImageHeight = 91;
constexpr int kPanelHeight = 41;
constexpr int kStatusHeight = 19;

constexpr int kStartLeft = 281;
constexpr int kStopLeft = 410;
constexpr int kConfigLeft = 739;
constexpr int kButtonTop = 8;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kConfigSize = 25;
// The status button sits left of the settings button, with the same look.
constexpr int kStatusLeft = kConfigLeft - kConfigSize - 4;
constexpr int kStopRight = kClientWidth - kStopLeft - kButtonWidth;
constexpr int kConfigRight = kClientWidth - kConfigLeft - kConfigSize;
constexpr int kStatusRight = kClientWidth - kStatusLeft - kConfigSize;

const QString kRunInProgressNotice = QStringLiteral(
    "Uma sincronização está em andamento: a situação será verificada quando ela terminar.");
const QString kCheckFailedNotice = QStringLiteral("Não foi possível verificar a situação:");

void PaintWhite(QWidget* w) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Qt::white);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TfrmPrincipal::TfrmPrincipal(std::filesystem::path home, QWidget* parent)
    : QMainWindow(parent), core_(*this, std::move(home)) {
  InitPictures();
  setObjectName(QStringLiteral("frmPrincipal"));
  setWindowTitle(kCaption);
  setWindowIcon(ImageListIcon(4));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  PaintWhite(this);
  BuildWidgets();
  resize(kClientWidth, kClientHeight);

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, &TfrmPrincipal::TimerTimer);

  trayIcon_ = std::make_unique<TrayIcon>();
  connect(trayIcon_.get(), &TrayIcon::restoreRequested, this, &TfrmPrincipal::mniRestaurarClick);
  connect(trayIcon_.get(), &TrayIcon::quitRequested, this, &TfrmPrincipal::mniSairClick);
  connect(trayIcon_.get(), &TrayIcon::statusRequested, this, &TfrmPrincipal::btnStatusClick);
}

TfrmPrincipal::~TfrmPrincipal() = default;

void TfrmPrincipal::BuildWidgets() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralWidget"));
  PaintWhite(central);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  Image1 = new QLabel(central);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(QPixmap(QStringLiteral(":/images/banner.png")));
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setFixedHeight(kImageHeight);
  Image1->setMinimumWidth(0);
  column->addWidget(Image1);

  Panel1 = new QWidget(central);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  PaintWhite(Panel1);
  Panel1->setFixedHeight(kPanelHeight);
  Panel1->installEventFilter(this);
  column->addWidget(Panel1);

  btnIniciar = MakeButton(Panel1, "btnIniciar", QStringLiteral("Iniciar"));
  btnIniciar->setGeometry(kStartLeft, kButtonTop, kButtonWidth, kButtonHeight);
  connect(btnIniciar, &QPushButton::clicked, this, &TfrmPrincipal::btnIniciarClick);

  btnParar = MakeButton(Panel1, "btnParar", QStringLiteral("Parar"));
  btnParar->setGeometry(kStopLeft, kButtonTop, kButtonWidth, kButtonHeight);
  btnParar->setEnabled(false);
  connect(btnParar, &QPushButton::clicked, this, &TfrmPrincipal::btnPararClick);

  btnConfig = MakeButton(Panel1, "btnConfig", QString());
  btnConfig->setGeometry(kConfigLeft, kButtonTop, kConfigSize, kConfigSize);
  btnConfig->setIcon(QIcon(QStringLiteral(":/images/config.png")));
  btnConfig->setIconSize(QSize(16, 16));
  btnConfig->setToolTip(QStringLiteral("Configurações"));
  connect(btnConfig, &QPushButton::clicked, this, &TfrmPrincipal::btnConfigClick);

  btnStatus = MakeButton(Panel1, "btnStatus", QString());
  btnStatus->setGeometry(kStatusLeft, kButtonTop, kConfigSize, kConfigSize);
  btnStatus->setIcon(QIcon(QStringLiteral(":/images/status.png")));
  btnStatus->setIconSize(QSize(16, 16));
  btnStatus->setToolTip(QStringLiteral("Situação"));
  connect(btnStatus, &QPushButton::clicked, this, &TfrmPrincipal::btnStatusClick);

  setTabOrder(btnIniciar, btnParar);
  setTabOrder(btnParar, btnStatus);
  setTabOrder(btnStatus, btnConfig);

  memLog = new RunLogView(central);
  memLog->setObjectName(QStringLiteral("memLog"));
  memLog->setFocusPolicy(Qt::ClickFocus);  // not reached by Tab
  memLog->InsertTop(QStringLiteral("Log de execução"));
  column->addWidget(memLog, 1);

  setCentralWidget(central);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(kStatusHeight);
  statusPanel0_ = new QLabel(QStringLiteral("Tempo para Sincronização:"), StatusBar1);
  statusPanel0_->setObjectName(QStringLiteral("StatusPanel0"));
  statusPanel0_->setFixedWidth(150);
  statusPanel1_ = new QLabel(StatusBar1);
  statusPanel1_->setObjectName(QStringLiteral("StatusPanel1"));
  // Panel 1 takes the room up to the count of late and critical pairs, which
  // keeps the right end.
  statusPanel1_->setMinimumWidth(50);
  statusPanel2_ = new QLabel(StatusBar1);
  statusPanel2_->setObjectName(QStringLiteral("StatusPanel2"));
  statusPanel2_->setMinimumWidth(statusPanel2_->fontMetrics().horizontalAdvance(
      QStringLiteral("Atrasados: 999  Críticos: 999")));
  // The turns in progress have a panel of their own, so that they and the download
  // progress of panel 1 do not overwrite each other. Only a run that restores more
  // than one archive at a time tells that count; otherwise the panel stays hidden.
  statusTurns_ = new QLabel(StatusBar1);
  statusTurns_->setObjectName(QStringLiteral("StatusTurns"));
  statusTurns_->hide();
  StatusBar1->addWidget(statusPanel0_);
  StatusBar1->addWidget(statusPanel1_, 1);
  StatusBar1->addPermanentWidget(statusTurns_);
  StatusBar1->addPermanentWidget(statusPanel2_);
  setStatusBar(StatusBar1);
}

void TfrmPrincipal::PlaceAnchoredButtons() {
  const int width = Panel1->width();
  btnParar->move(width - kStopRight - kButtonWidth, kButtonTop);
  btnStatus->move(width - kStatusRight - kConfigSize, kButtonTop);
  btnConfig->move(width - kConfigRight - kConfigSize, kButtonTop);
}

bool TfrmPrincipal::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && event->type() == QEvent::Resize) PlaceAnchoredButtons();
  return QMainWindow::eventFilter(watched, event);
}

void TfrmPrincipal::FormCreate() {
  trayIcon_->SetHint(kHintPrefix + Q(TFuncoes::FileVersion()));
  try {
    // The catalogue's answer holds the window; the cursor is back before any error box.
    const WaitCursor wait(Qt::WaitCursor);
    core_.Inicializar();
  } catch (const std::exception& e) {
    // The scheduler stays off until the settings window has been closed once.
    SetTimerEnabled(false);
    ShowError(Q(e.what()));
  }
}

// --- handlers ---

template <class Handler>
void TfrmPrincipal::Guarded(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(Q(e.what()));
  }
}

void TfrmPrincipal::btnIniciarClick() {
  Guarded([this] { core_.btnIniciarClick(); });
  runCursor_.reset();  // the run is over, however it ended
  CheckAfterRun();
  CloseIfRequested();
}

void TfrmPrincipal::btnPararClick() {
  Guarded([this] { core_.btnPararClick(); });
}

void TfrmPrincipal::TimerTimer() {
  Guarded([this] { core_.TimerTimer(); });
  runCursor_.reset();  // a run the tick started is over, however it ended
  CheckAfterRun();
  CloseIfRequested();
}

void TfrmPrincipal::btnConfigClick() {
  Guarded([this] {
    Timer->stop();
    {
      // Opened in the middle of a run, it is used with the ordinary pointer.
      const NormalCursor normal;
      // Centred over this window, but without an owner: with the main window
      // hidden it must not count as the program's last window when it closes.
      TfrmConfig frmConfig(core_.Variaveis(), this);
      frmConfig.setAttribute(Qt::WA_QuitOnClose, false);
      frmConfig.exec();
    }
    // Switched on whatever its state was: this is how a failed start-up gets its
    // scheduler back.
    Timer->start();
  });
}

void TfrmPrincipal::btnStatusClick() {
  if (!statusWindow_) {
    // Without an owner, like the settings window: with the main window hidden,
    // closing it must not end the program.
    statusWindow_ = std::make_unique<StatusWindow>(this);
    statusWindow_->setAttribute(Qt::WA_QuitOnClose, false);
    connect(statusWindow_.get(), &StatusWindow::refreshRequested, this,
            &TfrmPrincipal::CheckStandbyNow);
  }
  statusWindow_->show();
  statusWindow_->raise();
  statusWindow_->activateWindow();
  CheckStandbyNow();
}

void TfrmPrincipal::CheckAfterRun() {
  // A handler called from inside a run (the tick, Start) returns while the run
  // goes on: the check waits for the run's own handler to return.
  if (!runStarted_ || core_.RunInProgress()) return;
  runStarted_ = false;
  if (!core_.CloseRequested()) CheckStandbyNow();
}

void TfrmPrincipal::CheckStandbyNow() {
  // The check would hold the window in the middle of the run's own calls.
  if (core_.RunInProgress()) {
    if (statusWindow_) statusWindow_->ShowNotice(kRunInProgressNotice);
    return;
  }
  std::optional<StandbyStatus> status;
  QString failure;
  std::vector<HistoryTurn> lastPerPair;
  QString historyNote;
  {
    const WaitCursor wait(Qt::WaitCursor);
    try {
      status = CheckStandby(core_.Variaveis());
    } catch (const std::exception& e) {
      failure = Q(e.what());
    }
    // The history only adds figures: without it the check's answer still shows.
    lastPerPair = ReadLastTurnsPerPair(
        core_.Home(), [&historyNote](const std::string& reason) { historyNote = Q(reason); });
  }
  statusPanel2_->setText(status ? QStringLiteral("Atrasados: %1  Críticos: %2")
                                      .arg(status->Late())
                                      .arg(status->Critical())
                                : QString());
  if (!statusWindow_) return;
  if (status)
    statusWindow_->ShowStatus(*status, lastPerPair, historyNote);
  else
    statusWindow_->ShowNotice(kCheckFailedNotice + u'\n' + failure);
}

void TfrmPrincipal::mniRestaurarClick() {
  showNormal();
  raise();
  activateWindow();
}

void TfrmPrincipal::mniSairClick() { close(); }

void TfrmPrincipal::CloseIfRequested() {
  if (core_.CloseRequested() && !core_.RunInProgress()) close();
}

void TfrmPrincipal::ShowError(const QString& text) {
  const NormalCursor normal;
  QMessageBox::critical(this, kMessageCaption, text);
}

// --- window events ---

void TfrmPrincipal::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimized means gone to the tray: only the tray icon remains. Hidden after the
  // state change has been handled, which some window managers need.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) {
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
  }
}

void TfrmPrincipal::closeEvent(QCloseEvent* event) {
  // During a run the close waits until the run's close-out has finished.
  if (!core_.CloseWhenIdle()) {
    event->ignore();
    return;
  }
  if (!closed_) {
    closed_ = true;
    core_.FormClose();
  }
  event->accept();
  // A hidden main window does not end the program by closing; this does.
  QCoreApplication::quit();
}

void TfrmPrincipal::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (centred_) return;
  centred_ = true;
  if (QScreen* s = screen()) {
    move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frameGeometry().size(),
                             s->availableGeometry())
             .topLeft());
  }
}

// --- RunView ---

std::vector<std::string> TfrmPrincipal::LogLines() const {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(memLog->LineCount()));
  for (qsizetype row = 0; row < memLog->LineCount(); ++row)
    lines.push_back(memLog->Line(row).toStdString());
  return lines;
}

void TfrmPrincipal::InsertLogLine(const std::string& line) { memLog->InsertTop(Q(line)); }

void TfrmPrincipal::AppendLogLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) memLog->AppendBottom(Q(line));
}

void TfrmPrincipal::ClearLog() { memLog->Clear(); }

void TfrmPrincipal::SaveLog(const std::filesystem::path& file) { WriteLogFile(LogLines(), file); }

void TfrmPrincipal::SetStatusText(const std::string& text) { statusPanel1_->setText(Q(text)); }

void TfrmPrincipal::SetStartEnabled(bool enabled) { btnIniciar->setEnabled(enabled); }

void TfrmPrincipal::SetStopEnabled(bool enabled) {
  btnParar->setEnabled(enabled);
  // Stop is enabled exactly while a run is in progress. The run holds the window
  // except where it lets events through (Stop among them): a busy pointer, not a
  // plain wait.
  if (enabled) runStarted_ = true;
  if (enabled && !runCursor_)
    runCursor_.emplace(Qt::BusyCursor);
  else if (!enabled)
    runCursor_.reset();
}

void TfrmPrincipal::ShowBalloon(const std::string& title, const std::string& text,
                                TBalloonFlags flag, int timeoutMs) {
  trayIcon_->ShowBalloon(Q(title), Q(text), flag, timeoutMs);
}

void TfrmPrincipal::ProcessEvents() { QCoreApplication::processEvents(); }

void TfrmPrincipal::SetTimerEnabled(bool enabled) {
  if (enabled)
    Timer->start();
  else
    Timer->stop();
}

void TfrmPrincipal::ShowMessage(const std::string& text) {
  const NormalCursor normal;
  QMessageBox box(QMessageBox::NoIcon, kMessageCaption, Q(text), QMessageBox::Ok, this);
  box.exec();
}

void TfrmPrincipal::SetRunInProgress(bool inProgress) {
  // A count is true only while its run lasts; the next run tells its own.
  if (!inProgress) statusTurns_->hide();
}

void TfrmPrincipal::SetTurnsInProgress(int running, int atOnce) {
  statusTurns_->setText(QStringLiteral("Turnos em andamento: %1 de %2").arg(running).arg(atOnce));
  statusTurns_->show();
}
