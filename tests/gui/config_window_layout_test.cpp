// How the settings window lays out its controls. At the desktop's font and at one
// and a half times its size, every caption is whole, every value an operator keeps
// in a field is visible, and no two controls overlap; the window opens centred
// over the window it belongs to.

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "settings/ui/config_window.h"
#include "settings/variaveis.h"

namespace {

// The widest value each field is expected to show whole.
struct FieldValue {
  const char* edit;
  const char* value;
};
const FieldValue kWidestValues[] = {
    {"edtHoraSincronismo", "22:00"},
    {"edtHost", "servidor-pai.exemplo.com.br"},
    {"edtPorta", "65535"},
    {"edtUsuario", "VANTORAWEBEXT"},
    {"edtSistemas", "1,3,8,12"},
    {"edtIntervalo", "30"},
    {"edtAlertDays", "30"},
    {"edtPastaDestino", "/var/lib/contingencia/bancos/clientes/01"},  // 40 characters
    {"edtMysqlHost", "192.168.100.200"},
    {"edtMysqlPorta", "65535"},
    {"edtMysqlUsuario", "sincronizador"},
    {"edtMysqlSenha", "senha-secreta"},
    {"edtMysqlDatabase", "backup"},
    {"edtFBIP", "192.168.100.200"},
    {"edtFBPorta", "65535"},
    {"edtFBUsuario", "SYSDBA"},
    {"edtFBSenha", "senha-secreta"},
    {"edtFBSQL", "SELECT FIRST 1 1 FROM INFO_CLIENTE"},
    {"edtEmNomeDe", "Contingência"},
    {"edtDe", "contingencia@exemplo.com.br"},
    {"edtPara", "suporte@exemplo.com.br"},
    {"edtAssunto", "Sincronização"},
    {"edtMensagem", "Relatório da sincronização"},
    {"edtSMTP", "smtp.exemplo.com.br"},
    {"edtSMTPPorta", "65535"},
    {"edtSMTPUsuario", "contingencia@exemplo.com.br"},
    {"edtSMTPSenha", "senha-secreta"},
};

// Where a line edit draws its cursor once moved to the start or the end of its
// text. The edit decides how far to scroll its text only while painting, so it
// is repainted before the cursor is read.
QRect PaintedCursor(QLineEdit& edit, bool atEnd) {
  if (atEnd)
    edit.end(false);
  else
    edit.home(false);
  edit.repaint();
  return edit.inputMethodQuery(Qt::ImCursorRectangle).toRect();
}

QRect InWindow(const QWidget& window, const QWidget& w) {
  return QRect(w.mapTo(&window, QPoint(0, 0)), w.size());
}

QString Describe(const QWidget& w) {
  QString name = w.objectName();
  if (auto* label = qobject_cast<const QLabel*>(&w)) name = label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(&w)) name = button->text();
  if (auto* box = qobject_cast<const QGroupBox*>(&w)) name = box->title();
  return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
      .arg(QString::fromLatin1(w.metaObject()->className()), name)
      .arg(w.x())
      .arg(w.y())
      .arg(w.width())
      .arg(w.height());
}

}  // namespace

class ConfigWindowLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktopFont_ = QApplication::font(); }
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
  }
  void cleanup() { QApplication::setFont(desktopFont_); }

  void everyTextFitsAndNothingOverlaps_data();
  void everyTextFitsAndNothingOverlaps();
  void opensCentred_data();
  void opensCentred();

 private:
  std::filesystem::path home() const { return home_->path().toStdString(); }

  QFont desktopFont_;
  std::unique_ptr<QTemporaryDir> home_;
};

void ConfigWindowLayoutTest::everyTextFitsAndNothingOverlaps_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<bool>("whileOpen");  // the font changes after the window opened
  QTest::newRow("desktop font") << 1.0 << false;
  QTest::newRow("desktop font at 1.5 times its size") << 1.5 << false;
  QTest::newRow("font grows to 1.5 times while open") << 1.5 << true;
}

void ConfigWindowLayoutTest::everyTextFitsAndNothingOverlaps() {
  QFETCH(double, scale);
  QFETCH(bool, whileOpen);
  QFont font = desktopFont_;
  font.setPointSizeF(desktopFont_.pointSizeF() * scale);
  if (!whileOpen) QApplication::setFont(font);

  TVariaveis record(home());
  TfrmConfig window(record);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  if (whileOpen) {
    QApplication::setFont(font);
    QTest::qWait(50);  // the layouts settle on posted events
  }
  QStringList faults;
  // The window follows the desktop's font, so an operator's larger font reaches it.
  if (window.font().pointSizeF() != font.pointSizeF())
    faults << QStringLiteral("the window's font is %1 points, the desktop's %2")
                  .arg(window.font().pointSizeF())
                  .arg(font.pointSizeF());
  for (const FieldValue& f : kWidestValues) {
    auto* edit = window.findChild<QLineEdit*>(QString::fromLatin1(f.edit));
    QVERIFY2(edit, f.edit);
    edit->setText(QString::fromUtf8(f.value));
    // Unscrolled, the cursor at the end stands exactly the text's width to the
    // right of the cursor at the start; any scrolling moves it left of that.
    const QRect start = PaintedCursor(*edit, false);
    const QRect end = PaintedCursor(*edit, true);
    const int textWidth = QFontMetrics(edit->font()).horizontalAdvance(edit->displayText());
    const QRect contents = edit->contentsRect();
    const bool wholeLine = start.top() >= contents.top() && start.bottom() <= contents.bottom();
    if (end.left() - start.left() != textWidth || !wholeLine) {
      faults << QStringLiteral(
                    "%1 scrolls or cuts \"%2\": %3 pixels wide, the cursor moves %4 "
                    "from its start to its end; its line spans %5..%6 of %7..%8")
                    .arg(Describe(*edit), edit->displayText())
                    .arg(textWidth)
                    .arg(end.left() - start.left())
                    .arg(start.top())
                    .arg(start.bottom())
                    .arg(contents.top())
                    .arg(contents.bottom());
    }
    edit->home(false);
  }

  // Captions: labels, check boxes, buttons and the boxes' titles.
  std::vector<QWidget*> controls;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const bool captioned =
        qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QPushButton*>(w);
    if (captioned || qobject_cast<QLineEdit*>(w)) controls.push_back(w);
    if (captioned || qobject_cast<QGroupBox*>(w)) {
      const QSize whole = qobject_cast<QGroupBox*>(w) ? w->minimumSizeHint() : w->sizeHint();
      if (w->width() < whole.width() || w->height() < whole.height())
        faults << QStringLiteral("%1 cuts its caption (needs %2x%3)")
                      .arg(Describe(*w))
                      .arg(whole.width())
                      .arg(whole.height());
    }
  }
  QVERIFY(controls.size() > 60);

  // Each control inside its box's contents (below the title) or the window.
  for (QWidget* w : controls) {
    const QWidget* parent = w->parentWidget();
    const QRect room =
        qobject_cast<const QGroupBox*>(parent) ? parent->contentsRect() : parent->rect();
    if (!room.contains(w->geometry()))
      faults << Describe(*w) + QStringLiteral(" reaches out of ") + Describe(*parent);
  }
  const QList<QGroupBox*> boxes = window.findChildren<QGroupBox*>();
  for (const QGroupBox* box : boxes) {
    if (!window.rect().contains(InWindow(window, *box)))
      faults << Describe(*box) + QStringLiteral(" reaches out of the window");
  }

  // No two controls, and no two boxes, overlap.
  auto overlaps = [&](const auto& list) {
    for (std::size_t i = 0; i < std::size_t(list.size()); ++i)
      for (std::size_t j = i + 1; j < std::size_t(list.size()); ++j)
        if (InWindow(window, *list[i]).intersects(InWindow(window, *list[j])))
          faults << Describe(*list[i]) + QStringLiteral(" overlaps ") + Describe(*list[j]);
  };
  overlaps(controls);
  overlaps(boxes);

  for (const QString& fault : faults) qWarning().noquote() << fault;
  QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults").arg(faults.size())));
}

void ConfigWindowLayoutTest::opensCentred_data() {
  QTest::addColumn<bool>("withOwner");
  QTest::newRow("over the window it belongs to") << true;
  QTest::newRow("on the screen without one") << false;
}

void ConfigWindowLayoutTest::opensCentred() {
  QFETCH(bool, withOwner);
  // Away from the screen's centre, so that the two cases differ.
  QWidget owner;
  owner.setGeometry(60, 50, 900, 700);
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));

  TVariaveis record(home());
  TfrmConfig window(record, withOwner ? &owner : nullptr);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(!window.parentWidget());
  const QPoint centre =
      withOwner ? owner.frameGeometry().center() : window.screen()->availableGeometry().center();
  const QPoint offset = window.frameGeometry().center() - centre;
  QVERIFY2(offset.manhattanLength() <= 2,
           qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
}

QTEST_MAIN(ConfigWindowLayoutTest)
#include "config_window_layout_test.moc"
