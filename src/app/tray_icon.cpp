/*
 * Puts the program's icon, menu and balloons in the notification area. Menu choices are passed on
 * as signals and nothing is carried out here, so the owner has to connect them. A plain click
 * opens the same menu as the right click, and balloons are cut to fixed lengths before they are
 * shown.
 */
#include "app/tray_icon.h"

#include <QAction>
#include <QCursor>

namespace {

constexpr int kTitleLimit = 63;
constexpr int kTextLimit = 255;
// What the notification area does with no hint of its own.
constexpr int kDefaultTimeoutMs = 10000;

// The first `limit` UTF-16 units of `s`, without a high surrogate left alone at the end.
QString CutTo(const QString& s, int limit) {
  if (s.size() <= limit) return s;
  QString cut = s.left(limit);
  // A character outside the basic plane takes two units. If its first half is the 63rd of a title,
  // the cut gives up that half and ends at 62.
  if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
  return cut;
}

QSystemTrayIcon::MessageIcon ToMessageIcon(TBalloonFlags flag) {
  switch (flag) {
    case TBalloonFlags::bfNone:
      return QSystemTrayIcon::NoIcon;
    case TBalloonFlags::bfInfo:
      return QSystemTrayIcon::Information;
    case TBalloonFlags::bfWarning:
      return QSystemTrayIcon::Warning;
    case TBalloonFlags::bfError:
      return QSystemTrayIcon::Critical;
  }
  // Reached by a value outside the enumeration, which is shown as information.
  return QSystemTrayIcon::Information;
}

}  // namespace

QIcon ImageListIcon(int index) {
  // The index is part of the resource's name: 4 gives ":/images/imagelist-4.png".
  return QIcon(QStringLiteral(":/images/imagelist-%1.png").arg(index));
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(this) {
  icon_.setObjectName(QStringLiteral("TrayIcon"));
  menu_.setObjectName(QStringLiteral("PopupMenu1"));

  QAction* restore = menu_.addAction(ImageListIcon(4), QStringLiteral("Restaurar"));
  restore->setObjectName(QStringLiteral("mniRestaurar"));
  QAction* status =
      menu_.addAction(QIcon(QStringLiteral(":/images/status.png")), QStringLiteral("Situação"));
  status->setObjectName(QStringLiteral("mniStatus"));
  QAction* separator = menu_.addSeparator();
  separator->setObjectName(QStringLiteral("N1"));
  QAction* quit = menu_.addAction(ImageListIcon(3), QStringLiteral("Sair"));
  quit->setObjectName(QStringLiteral("mniSair"));
  connect(restore, &QAction::triggered, this, &TrayIcon::restoreRequested);
  connect(status, &QAction::triggered, this, &TrayIcon::statusRequested);
  connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);

  icon_.setIcon(ImageListIcon(4));
  icon_.setContextMenu(&menu_);
  connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
  // Shown last, once its picture, menu and click handler are in place.
  icon_.show();
}

void TrayIcon::SetHint(const QString& hint) { icon_.setToolTip(hint); }

void TrayIcon::ShowBalloon(const QString& title, const QString& text, TBalloonFlags flag,
                           int timeoutMs) {
  // The three `last` members keep what was shown, after the cut and the mapping, not what was
  // passed in.
  lastTitle_ = CutTo(title, kTitleLimit);
  lastText_ = CutTo(text, kTextLimit);
  lastIcon_ = ToMessageIcon(flag);
  // A timeout of 0 or less becomes the default of 10000 ms.
  icon_.showMessage(lastTitle_, lastText_, lastIcon_,
                    timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
}

// `popup` returns at once, without waiting for a choice; the choice arrives through the actions'
// signals.
void TrayIcon::TrayIconClick() { menu_.popup(QCursor::pos()); }

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  // The right click (Context) is served by the context menu itself; a double click
  // has no action of its own.
  if (reason == QSystemTrayIcon::Trigger) TrayIconClick();
}
