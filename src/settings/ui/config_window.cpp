#include "settings/ui/config_window.h"

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "settings/ui/hour_edit.h"

namespace {

constexpr int kClientWidth = 849;
constexpr int kClientHeight = 528;
constexpr int kEditHeight = 21;
constexpr int kCheckBoxHeight = 17;
// A label sits this far above the top of its edit.
constexpr int kLabelAbove = 16;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QLabel* AddLabel(QWidget* parent, const char* caption, int left, int top) {
  auto* label = new QLabel(Text(caption), parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QGroupBox* NewBox(const char* name, const char* caption) {
  auto* box = new QGroupBox(Text(caption));
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

}  // namespace

// The pictures are compiled into this static library; nothing refers to their
// initializer, so the linker would drop it unless it is called by name.
static void LoadButtonPictures() { Q_INIT_RESOURCE(config_window); }

TfrmConfig::TfrmConfig(TVariaveis& variaveis, QWidget* parent)
    : QDialog(parent), variaveis_(variaveis) {
  LoadButtonPictures();
  setWindowTitle(Text("Configurações"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  setFixedSize(kClientWidth, kClientHeight);

  // Boxes stacked from the top; the mail box takes what is left above the panel.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildScheduleBox());
  layout->addWidget(buildGeneralBox());
  layout->addWidget(buildCatalogueBox());
  layout->addWidget(buildFirebirdBox());
  layout->addWidget(buildMailBox(), 1);
  layout->addWidget(buildButtonPanel());

  for (std::size_t i = 1; i < tabOrder_.size(); ++i) setTabOrder(tabOrder_[i - 1], tabOrder_[i]);

  FormCreate();
}

QGroupBox* TfrmConfig::buildScheduleBox() {
  QGroupBox* box = NewBox("gbAgendamento", " Agendamento ");
  box->setFixedHeight(89);
  addCheckBox(box, "ckAgendamentoAtivo", "Ativado", 10, 19, &TVariaveis::DELAY_ACTIVE);

  AddLabel(box, "Horário Sincronismo", 10, 44);
  edtHoraSincronismo_ = new HourEdit(box);
  edtHoraSincronismo_->setObjectName(QStringLiteral("edtHoraSincronismo"));
  edtHoraSincronismo_->setGeometry(110, 41, 42, kEditHeight);
  tabOrder_.push_back(edtHoraSincronismo_);

  QLabel* format = AddLabel(box, "Formato 24hs", 162, 44);
  format->setObjectName(QStringLiteral("lblFormato24hs"));
  QPalette maroon = format->palette();
  maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
  format->setPalette(maroon);

  AddLabel(box, "Dias da Semana", 10, 68);
  static constexpr struct {
    const char* name;
    const char* caption;
    const char* abbreviation;
    int left;
  } kDays[] = {{"ckSeg", "Seg", "seg", 110}, {"ckTer", "Ter", "ter", 159},
               {"ckQua", "Qua", "qua", 209}, {"ckQui", "Qui", "qui", 258},
               {"ckSex", "Sex", "sex", 307}, {"ckSab", "Sab", "sab", 357},
               {"ckDom", "Dom", "dom", 406}};
  for (std::size_t i = 0; i < days_.size(); ++i) {
    const auto& day = kDays[i];
    days_[i] = {addCheckBox(box, day.name, day.caption, day.left, 67, nullptr), day.abbreviation};
  }
  return box;
}

QGroupBox* TfrmConfig::buildGeneralBox() {
  QGroupBox* box = NewBox("gbGeral", " Geral ");
  box->setFixedHeight(72);
  addEdit(box, "edtHost", "Host servidor pai", 10, 40, 223, &TVariaveis::CONFIG_HOST);
  addEdit(box, "edtPorta", "Porta", 239, 40, 34, &TVariaveis::CONFIG_PORT);
  addEdit(box, "edtUsuario", "Usuário", 279, 40, 81, &TVariaveis::CONFIG_USER);
  addEdit(box, "edtSistemas", "Sistemas (1,3,8...)", 366, 40, 96, &TVariaveis::ID_SISTEMAS)
      ->setToolTip(Text("Sistemas envolvidos na sincronização"));
  QLineEdit* interval =
      addEdit(box, "edtIntervalo", "Intervalo sinc.", 468, 40, 66, &TVariaveis::INTERVALO);
  interval->setAlignment(Qt::AlignCenter);
  interval->setToolTip(
      Text("Intervalo de dias entre a última sincronização e outra do mesmo banco"));
  addEdit(box, "edtPastaDestino", "Pasta de destino dos bancos", 540, 40, 301,
          &TVariaveis::TargetPath);
  return box;
}

QGroupBox* TfrmConfig::buildCatalogueBox() {
  QGroupBox* box = NewBox("gbMysql", " Acesso ao banco MySQL dos backups ");
  box->setFixedHeight(72);
  addEdit(box, "edtMysqlHost", "Host", 10, 40, 223, &TVariaveis::MYSQL_HOST);
  addEdit(box, "edtMysqlPorta", "Porta", 239, 40, 34, &TVariaveis::MYSQL_PORT);
  addEdit(box, "edtMysqlUsuario", "Usuário", 279, 40, 81, &TVariaveis::MYSQL_USER);
  addEdit(box, "edtMysqlSenha", "Senha", 366, 40, 96, &TVariaveis::MYSQL_PASS)
      ->setEchoMode(QLineEdit::Password);
  addEdit(box, "edtMysqlDatabase", "Nome do Banco de dados", 468, 40, 373, &TVariaveis::MYSQL_DB);
  return box;
}

QGroupBox* TfrmConfig::buildFirebirdBox() {
  QGroupBox* box = NewBox("gbFirebird", " Acesso ao banco Firebird após a sincronização ");
  box->setFixedHeight(90);
  QCheckBox* verbose = addCheckBox(box, "ckFBVerbose", "Verbose", 10, 20, &TVariaveis::FB_VERBOSE);
  verbose->setFocusPolicy(Qt::ClickFocus);  // a click focuses it, Tab passes it by
  verbose->setToolTip(Text("Exibir log do restore (Demora mais tempo de processamento)"));
  addEdit(box, "edtFBIP", "Host", 10, 60, 223, &TVariaveis::FB_HOST);
  addEdit(box, "edtFBPorta", "Porta", 239, 60, 34, &TVariaveis::FB_PORT);
  addEdit(box, "edtFBUsuario", "Usuário", 279, 60, 81, &TVariaveis::FB_USER);
  addEdit(box, "edtFBSenha", "Senha", 366, 60, 96, &TVariaveis::FB_PASS)
      ->setEchoMode(QLineEdit::Password);
  addEdit(box, "edtFBSQL", "SQL de Validação", 468, 60, 373, &TVariaveis::FB_SQL_VALIDACAO);
  return box;
}

QGroupBox* TfrmConfig::buildMailBox() {
  QGroupBox* box = NewBox("gbEmail", " Configurações de envio de email");
  addCheckBox(box, "ckAtivado", "Ativado", 10, 24, &TVariaveis::EMAIL_ACTIVE);
  addCheckBox(box, "ckSSL", "SSL", 81, 24, &TVariaveis::EMAIL_SSL);
  addCheckBox(box, "ckEnviarConfig", "Enviar arquivo das configurações", 142, 24,
              &TVariaveis::EMAIL_ENVIAR_CONFIG);
  addCheckBox(box, "ckSomenteComErro", "Enviar somente quando der erro", 336, 24,
              &TVariaveis::EMAIL_ONLY_WITH_ERROR);
  addEdit(box, "edtEmNomeDe", "Em nome de", 10, 64, 142, &TVariaveis::EMAIL_FromName);
  addEdit(box, "edtDe", "De", 160, 64, 200, &TVariaveis::EMAIL_From);
  addEdit(box, "edtPara", "Para", 366, 64, 475, &TVariaveis::EMAIL_To);
  addEdit(box, "edtAssunto", "Assunto", 10, 112, 142, &TVariaveis::EMAIL_Subject);
  addEdit(box, "edtMensagem", "Mensagem", 160, 112, 200, &TVariaveis::EMAIL_Message);
  addEdit(box, "edtSMTP", "SMTP", 366, 112, 156, &TVariaveis::EMAIL_SmtpHost);
  addEdit(box, "edtSMTPPorta", "Porta", 530, 112, 45, &TVariaveis::EMAIL_SmtpPort);
  addEdit(box, "edtSMTPUsuario", "Usuário", 583, 112, 165, &TVariaveis::EMAIL_Login);
  addEdit(box, "edtSMTPSenha", "Senha", 756, 112, 85, &TVariaveis::EMAIL_Pass)
      ->setEchoMode(QLineEdit::Password);
  return box;
}

QWidget* TfrmConfig::buildButtonPanel() {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("pnlBotoes"));
  panel->setFixedHeight(45);
  connect(addButton(panel, "btnSave", "&Gravar", ":/settings/ui/save.png", 10),
          &QPushButton::clicked, this, &TfrmConfig::btnSaveClick);
  connect(addButton(panel, "btnClose", "&Sair", ":/settings/ui/close.png", 116),
          &QPushButton::clicked, this, &TfrmConfig::btnCloseClick);
  return panel;
}

QLineEdit* TfrmConfig::addEdit(QGroupBox* box, const char* name, const char* label, int left,
                               int top, int width, std::string TVariaveis::*value) {
  auto* edit = new QLineEdit(box);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(left, top, width, kEditHeight);
  AddLabel(box, label, left, top - kLabelAbove)->setBuddy(edit);
  texts_.push_back({edit, value});
  tabOrder_.push_back(edit);
  return edit;
}

QCheckBox* TfrmConfig::addCheckBox(QGroupBox* box, const char* name, const char* caption, int left,
                                   int top, bool TVariaveis::*value) {
  auto* check = new QCheckBox(Text(caption), box);
  check->setObjectName(QString::fromLatin1(name));
  check->move(left, top);
  check->resize(check->sizeHint().width(), kCheckBoxHeight);
  if (value) flags_.push_back({check, value});
  tabOrder_.push_back(check);
  return check;
}

QPushButton* TfrmConfig::addButton(QWidget* panel, const char* name, const char* caption,
                                   const char* picture, int left) {
  auto* button = new QPushButton(QIcon(QString::fromLatin1(picture)), Text(caption), panel);
  button->setObjectName(QString::fromLatin1(name));
  button->setIconSize(QSize(16, 16));
  button->setGeometry(left, 7, 85, 32);
  // Enter in an edit must not press a button behind the operator's back.
  button->setAutoDefault(false);
  tabOrder_.push_back(button);
  return button;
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
