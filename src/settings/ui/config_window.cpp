#include "settings/ui/config_window.h"

#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <iterator>

#include "settings/ui/centred_placement.h"
#include "settings/ui/field_width.h"
#include "settings/ui/hour_edit.h"

namespace {

// The client area the window opens with when the font lets it.
constexpr int kDesignWidth = 849;
constexpr int kDesignHeight = 528;

// The boxes "Geral", MySQL and Firebird share their columns, so that their fields
// line up: host, port, user, systems or password, interval or the long last field,
// alert days, target folder. The weights are the design widths (the target folder
// gives up what the alert days take); they share out the room left over once every
// field has what it needs.
constexpr int kSharedColumnWeights[] = {223, 34, 81, 96, 66, 66, 235};
constexpr int kSharedColumns = int(std::size(kSharedColumnWeights));
// The column where the long last field of the MySQL and Firebird boxes begins; it
// reaches the right edge.
constexpr int kLongFieldColumn = 4;

// The mail box's columns: sender name or subject, sender or message, then the
// mail server, its port, user and password (the recipients span those four).
constexpr int kMailColumnWeights[] = {142, 200, 156, 45, 165, 85};

// Between two fields of a row.
constexpr int kFieldGap = 6;

constexpr int kButtonWidth = 85;
constexpr int kButtonHeight = 32;

// The widest value each kind of field is sized for.
constexpr char kPort[] = "65535";
constexpr char kHost[] = "servidor-pai.exemplo.com.br";
constexpr char kAddress[] = "192.168.100.200";
constexpr char kPassword[] = "senha-secreta";
constexpr char kMailAddress[] = "contingencia@exemplo.com.br";
constexpr char kPath[] = "/var/lib/contingencia/bancos/clientes/01";  // 40 characters

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QGroupBox* NewBox(const char* name, const char* caption) {
  auto* box = new QGroupBox(Text(caption));
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QGridLayout* NewGrid(QGroupBox* box, const int* weights, int columns) {
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(8, 4, 8, 8);
  // The gap between fields is each field's own right margin: a grid leaves out the
  // spacing of a column that only a spanning field covers, which would shift the
  // columns of one box against another's.
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(8);
  for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, weights ? weights[c] : 0);
  return grid;
}

// Gives each column of the grids the width that its widest field needs in any of
// them, so that equal columns land at equal places in boxes of equal width.
void LineUpColumns(const std::vector<QGridLayout*>& grids, int columns) {
  std::vector<int> widest(static_cast<std::size_t>(columns), 0);
  for (QGridLayout* grid : grids) {
    for (int c = 0; c < columns; ++c) grid->setColumnMinimumWidth(c, 0);
    // Measured now, not at the next layout pass: the fields' cached sizes go first.
    for (int i = 0; i < grid->count(); ++i) grid->itemAt(i)->invalidate();
    for (int i = 0; i < grid->count(); ++i) {
      int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
      grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
      if (columnSpan != 1) continue;
      auto& w = widest[static_cast<std::size_t>(column)];
      w = std::max(w, grid->itemAt(i)->minimumSize().width());
    }
  }
  for (QGridLayout* grid : grids)
    for (int c = 0; c < columns; ++c)
      grid->setColumnMinimumWidth(c, widest[static_cast<std::size_t>(c)]);
}

}  // namespace

// The pictures are compiled into this static library; nothing refers to their
// initializer, so the linker would drop it unless it is called by name.
static void LoadButtonPictures() { Q_INIT_RESOURCE(config_window); }

TfrmConfig::TfrmConfig(TVariaveis& variaveis, const QWidget* centreOver)
    : QDialog(nullptr), variaveis_(variaveis), centreOver_(centreOver) {
  LoadButtonPictures();
  setWindowTitle(Text("Configurações"));

  // Boxes stacked from the top; the mail box takes what is left above the panel.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 0);
  layout->setSpacing(4);
  layout->addWidget(buildScheduleBox());
  layout->addWidget(buildGeneralBox());
  layout->addWidget(buildCatalogueBox());
  layout->addWidget(buildFirebirdBox());
  layout->addWidget(buildMailBox(), 1);
  layout->addWidget(buildButtonPanel());

  for (std::size_t i = 1; i < tabOrder_.size(); ++i) setTabOrder(tabOrder_[i - 1], tabOrder_[i]);

  fitToFont();
  resize(QSize(kDesignWidth, kDesignHeight).expandedTo(minimumSizeHint()));
  FormCreate();
}

QGroupBox* TfrmConfig::buildScheduleBox() {
  QGroupBox* box = NewBox("gbSchedule", " Agendamento ");
  QGridLayout* grid = NewGrid(box, nullptr, 2);
  grid->setColumnStretch(1, 1);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  grid->addWidget(addCheckBox("ckAgendamentoAtivo", "Ativado", &TVariaveis::DELAY_ACTIVE), 0, 0, 1,
                  2);

  edtHoraSincronismo_ = new HourEdit;
  edtHoraSincronismo_->setObjectName(QStringLiteral("edtHoraSincronismo"));
  tabOrder_.push_back(edtHoraSincronismo_);
  widths_.push_back({edtHoraSincronismo_, QStringLiteral("22:00")});
  auto* hourLabel = new QLabel(Text("Horário Sincronismo"));
  hourLabel->setBuddy(edtHoraSincronismo_);
  auto* format = new QLabel(Text("Formato 24hs"));
  format->setObjectName(QStringLiteral("lblFormato24hs"));
  QPalette maroon = format->palette();
  maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
  format->setPalette(maroon);
  auto* hourRow = new QHBoxLayout;
  hourRow->setSpacing(10);
  hourRow->addWidget(edtHoraSincronismo_);
  hourRow->addWidget(format);
  hourRow->addStretch(1);
  grid->addWidget(hourLabel, 1, 0);
  grid->addLayout(hourRow, 1, 1);

  static constexpr struct {
    const char* name;
    const char* caption;
    const char* abbreviation;
  } kDays[] = {{"ckSeg", "Seg", "seg"}, {"ckTer", "Ter", "ter"}, {"ckQua", "Qua", "qua"},
               {"ckQui", "Qui", "qui"}, {"ckSex", "Sex", "sex"}, {"ckSab", "Sab", "sab"},
               {"ckDom", "Dom", "dom"}};
  auto* dayRow = new QHBoxLayout;
  dayRow->setSpacing(12);
  for (std::size_t i = 0; i < days_.size(); ++i) {
    const auto& day = kDays[i];
    days_[i] = {addCheckBox(day.name, day.caption, nullptr), day.abbreviation};
    dayRow->addWidget(days_[i].box);
  }
  dayRow->addStretch(1);
  grid->addWidget(new QLabel(Text("Dias da Semana")), 2, 0);
  grid->addLayout(dayRow, 2, 1);
  return box;
}

QGroupBox* TfrmConfig::buildGeneralBox() {
  QGroupBox* box = NewBox("gbGeneral", " Geral ");
  QGridLayout* grid = NewGrid(box, kSharedColumnWeights, kSharedColumns);
  sharedColumns_.push_back(grid);
  addEdit(grid, {0, 0}, "edtHost", "Host servidor pai", kHost, &TVariaveis::CONFIG_HOST);
  addEdit(grid, {0, 1}, "edtPorta", "Porta", kPort, &TVariaveis::CONFIG_PORT);
  addEdit(grid, {0, 2}, "edtUsuario", "Usuário", "VANTORAWEBEXT", &TVariaveis::CONFIG_USER);
  addEdit(grid, {0, 3}, "edtSistemas", "Sistemas (1,3,8...)", "1,3,8,12", &TVariaveis::ID_SISTEMAS)
      ->setToolTip(Text("Sistemas envolvidos na sincronização"));
  QLineEdit* interval =
      addEdit(grid, {0, 4}, "edtIntervalo", "Intervalo sinc.", "30", &TVariaveis::INTERVALO);
  interval->setAlignment(Qt::AlignCenter);
  interval->setToolTip(
      Text("Intervalo de dias entre a última sincronização e outra do mesmo banco"));
  QLineEdit* alert =
      addEdit(grid, {0, 5}, "edtAlertDays", "Dias p/ alerta", "30", &TVariaveis::ALERT_DAYS);
  alert->setAlignment(Qt::AlignCenter);
  alert->setToolTip(
      Text("Dias além do intervalo até um par ser considerado atrasado (o dobro: crítico)"));
  addEdit(grid, {0, 6}, "edtPastaDestino", "Pasta de destino dos bancos", kPath,
          &TVariaveis::TargetPath);
  return box;
}

QGroupBox* TfrmConfig::buildCatalogueBox() {
  QGroupBox* box = NewBox("gbMysql", " Acesso ao banco MySQL dos backups ");
  QGridLayout* grid = NewGrid(box, kSharedColumnWeights, kSharedColumns);
  sharedColumns_.push_back(grid);
  addEdit(grid, {0, 0}, "edtMysqlHost", "Host", kAddress, &TVariaveis::MYSQL_HOST);
  addEdit(grid, {0, 1}, "edtMysqlPorta", "Porta", kPort, &TVariaveis::MYSQL_PORT);
  addEdit(grid, {0, 2}, "edtMysqlUsuario", "Usuário", "sincronizador", &TVariaveis::MYSQL_USER);
  addEdit(grid, {0, 3}, "edtMysqlSenha", "Senha", kPassword, &TVariaveis::MYSQL_PASS)
      ->setEchoMode(QLineEdit::Password);
  addEdit(grid, {0, kLongFieldColumn, kSharedColumns - kLongFieldColumn}, "edtMysqlDatabase",
          "Nome do Banco de dados", "backup", &TVariaveis::MYSQL_DB);
  return box;
}

QGroupBox* TfrmConfig::buildFirebirdBox() {
  QGroupBox* box = NewBox("gbFirebird", " Acesso ao banco Firebird após a sincronização ");
  QGridLayout* grid = NewGrid(box, kSharedColumnWeights, kSharedColumns);
  sharedColumns_.push_back(grid);
  QCheckBox* verbose = addCheckBox("ckFBVerbose", "Verbose", &TVariaveis::FB_VERBOSE);
  verbose->setFocusPolicy(Qt::ClickFocus);  // a click focuses it, Tab passes it by
  verbose->setToolTip(Text("Exibir log do restore (Demora mais tempo de processamento)"));
  QCheckBox* deep =
      addCheckBox("ckFBDeepValidation", "Validação completa", &TVariaveis::FB_DEEP_VALIDATION);
  deep->setToolTip(
      Text("Verificar o banco novo inteiro antes de colocá-lo em uso (Demora mais tempo de "
           "processamento)"));
  auto* checks = new QHBoxLayout;
  checks->setSpacing(16);
  checks->addWidget(verbose);
  checks->addWidget(deep);
  checks->addStretch(1);
  grid->addLayout(checks, 0, 0, 1, kSharedColumns);
  addEdit(grid, {1, 0}, "edtFBIP", "Host", kAddress, &TVariaveis::FB_HOST);
  addEdit(grid, {1, 1}, "edtFBPorta", "Porta", kPort, &TVariaveis::FB_PORT);
  addEdit(grid, {1, 2}, "edtFBUsuario", "Usuário", "SYSDBA", &TVariaveis::FB_USER);
  addEdit(grid, {1, 3}, "edtFBSenha", "Senha", kPassword, &TVariaveis::FB_PASS)
      ->setEchoMode(QLineEdit::Password);
  addEdit(grid, {1, kLongFieldColumn, kSharedColumns - kLongFieldColumn}, "edtFBSQL",
          "SQL de Validação", "SELECT FIRST 1 1 FROM INFO_CLIENTE", &TVariaveis::FB_SQL_VALIDACAO);
  return box;
}

QGroupBox* TfrmConfig::buildMailBox() {
  QGroupBox* box = NewBox("gbEmail", " Configurações de envio de email");
  const int columns = int(std::size(kMailColumnWeights));
  QGridLayout* grid = NewGrid(box, kMailColumnWeights, columns);
  auto* checks = new QHBoxLayout;
  checks->setSpacing(16);
  checks->addWidget(addCheckBox("ckAtivado", "Ativado", &TVariaveis::EMAIL_ACTIVE));
  checks->addWidget(addCheckBox("ckSSL", "SSL", &TVariaveis::EMAIL_SSL));
  checks->addWidget(addCheckBox("ckEnviarConfig", "Enviar arquivo das configurações",
                                &TVariaveis::EMAIL_ENVIAR_CONFIG));
  checks->addWidget(addCheckBox("ckSomenteComErro", "Enviar somente quando der erro",
                                &TVariaveis::EMAIL_ONLY_WITH_ERROR));
  checks->addStretch(1);
  grid->addLayout(checks, 0, 0, 1, columns);
  addEdit(grid, {1, 0}, "edtEmNomeDe", "Em nome de", "Contingência", &TVariaveis::EMAIL_FromName);
  addEdit(grid, {1, 1}, "edtDe", "De", kMailAddress, &TVariaveis::EMAIL_From);
  addEdit(grid, {1, 2, columns - 2}, "edtPara", "Para", kMailAddress, &TVariaveis::EMAIL_To);
  addEdit(grid, {2, 0}, "edtAssunto", "Assunto", "Sincronização", &TVariaveis::EMAIL_Subject);
  addEdit(grid, {2, 1}, "edtMensagem", "Mensagem", "Relatório da sincronização",
          &TVariaveis::EMAIL_Message);
  addEdit(grid, {2, 2}, "edtSMTP", "SMTP", "smtp.exemplo.com.br", &TVariaveis::EMAIL_SmtpHost);
  addEdit(grid, {2, 3}, "edtSMTPPorta", "Porta", kPort, &TVariaveis::EMAIL_SmtpPort);
  addEdit(grid, {2, 4}, "edtSMTPUsuario", "Usuário", kMailAddress, &TVariaveis::EMAIL_Login);
  addEdit(grid, {2, 5}, "edtSMTPSenha", "Senha", kPassword, &TVariaveis::EMAIL_Pass)
      ->setEchoMode(QLineEdit::Password);
  grid->setRowStretch(3, 1);  // the box's spare height stays below the fields
  return box;
}

QWidget* TfrmConfig::buildButtonPanel() {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("pnlButtons"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(10, 7, 10, 6);
  row->setSpacing(21);
  QPushButton* save = addButton("btnSave", "&Gravar", ":/settings/ui/save.png");
  QPushButton* close = addButton("btnClose", "&Sair", ":/settings/ui/close.png");
  connect(save, &QPushButton::clicked, this, &TfrmConfig::btnSaveClick);
  connect(close, &QPushButton::clicked, this, &TfrmConfig::btnCloseClick);
  row->addWidget(save);
  row->addWidget(close);
  row->addStretch(1);
  return panel;
}

QLineEdit* TfrmConfig::addEdit(QGridLayout* grid, Cell cell, const char* name, const char* label,
                               const char* widest, std::string TVariaveis::*value) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  // The field's width comes from its widest value and its column's weight alone,
  // not from the edit's generic size hint, so that shared columns line up.
  edit->setSizePolicy(QSizePolicy::Ignored, edit->sizePolicy().verticalPolicy());
  auto* caption = new QLabel(Text(label));
  caption->setBuddy(edit);
  // The caption just above its field.
  auto* field = new QVBoxLayout;
  field->setSpacing(2);
  const bool reachesRightEdge = cell.column + cell.span == grid->columnCount();
  field->setContentsMargins(0, 0, reachesRightEdge ? 0 : kFieldGap, 0);
  field->addWidget(caption);
  field->addWidget(edit);
  grid->addLayout(field, cell.row, cell.column, 1, cell.span);
  texts_.push_back({edit, value});
  widths_.push_back({edit, Text(widest)});
  tabOrder_.push_back(edit);
  return edit;
}

QCheckBox* TfrmConfig::addCheckBox(const char* name, const char* caption, bool TVariaveis::*value) {
  auto* check = new QCheckBox(Text(caption));
  check->setObjectName(QString::fromLatin1(name));
  if (value) flags_.push_back({check, value});
  tabOrder_.push_back(check);
  return check;
}

QPushButton* TfrmConfig::addButton(const char* name, const char* caption, const char* picture) {
  auto* button = new QPushButton(QIcon(QString::fromLatin1(picture)), Text(caption));
  button->setObjectName(QString::fromLatin1(name));
  button->setIconSize(QSize(16, 16));
  button->setMinimumSize(kButtonWidth, kButtonHeight);
  // Enter in an edit must not press a button behind the operator's back.
  button->setAutoDefault(false);
  tabOrder_.push_back(button);
  return button;
}

void TfrmConfig::fitToFont() {
  for (const FieldWidth& f : widths_) f.edit->setMinimumWidth(WidthToShow(*f.edit, f.widest));
  // The hour keeps its own short width; the other fields take their share of the row.
  edtHoraSincronismo_->setFixedWidth(edtHoraSincronismo_->minimumWidth());
  LineUpColumns(sharedColumns_, kSharedColumns);
}

void TfrmConfig::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The children have their new font by now; their sizes follow it.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitToFont();
}

void TfrmConfig::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (placed_) return;
  placed_ = true;
  PlaceCentred(*this, centreOver_);
}

void TfrmConfig::FormCreate() {
  for (const TextSetting& s : texts_) s.edit->setText(QString::fromStdString(variaveis_.*s.value));
  for (const FlagSetting& s : flags_) s.box->setChecked(variaveis_.*s.value);
  edtHoraSincronismo_->setHour(QString::fromStdString(variaveis_.HOUR_START));
  const QString days = QString::fromStdString(variaveis_.DAYS_OF_WEEK).toLower();
  for (const DayBox& day : days_)
    day.box->setChecked(days.contains(QString::fromLatin1(day.abbreviation)));
}

std::string TfrmConfig::daysOfWeekText() const {
  std::string text;
  for (const DayBox& day : days_) {
    if (!day.box->isChecked()) continue;
    text += day.abbreviation;
    if (&day != &days_.back()) text += ',';  // Sunday, the last, has no comma after it
  }
  return text;
}

void TfrmConfig::btnSaveClick() {
  // The hour edit's mask would not let the focus reach the button with a
  // changed, incomplete hour.
  if (!edtHoraSincronismo_->confirmInput()) return;

  for (const TextSetting& s : texts_) variaveis_.*s.value = s.edit->text().toStdString();
  for (const FlagSetting& s : flags_) variaveis_.*s.value = s.box->isChecked();
  variaveis_.HOUR_START = edtHoraSincronismo_->hour().toStdString();
  variaveis_.DAYS_OF_WEEK = daysOfWeekText();

  const QString title = QGuiApplication::applicationDisplayName();
  try {
    variaveis_.SaveConfig();
  } catch (const std::exception& e) {
    QMessageBox::critical(this, title, QString::fromUtf8(e.what()));
    return;
  }
  QMessageBox::information(this, title, Text("Configuração foi gravada com sucesso!"),
                           QMessageBox::Ok);
}

void TfrmConfig::btnCloseClick() { reject(); }

void TfrmConfig::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
