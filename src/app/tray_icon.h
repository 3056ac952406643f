#pragma once
// The program's icon in the notification area, with its menu ("Restaurar",
// "Situação", "Sair") and its balloons. It is visible from creation until it is
// destroyed. A left click opens the menu at the mouse pointer; a right click opens
// the same menu through the system tray's own handling. The owner connects the
// three signals.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include "common/run_view.h"

/// Picture `index` (0 to 4) of the window's image list; only 3 and 4 are used.
QIcon ImageListIcon(int index);

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);

  /// The hint shown when the pointer rests on the icon.
  void SetHint(const QString& hint);

  /// Shows a balloon. The title keeps at most 63 characters and the text 255
  /// (UTF-16 code units, as the notification area counts them). A time-out of 0 or
  /// less leaves the time to the system.
  void ShowBalloon(const QString& title, const QString& text, TBalloonFlags flag, int timeoutMs);

  /// What the last balloon was given, after cutting.
  const QString& LastBalloonTitle() const { return lastTitle_; }
  const QString& LastBalloonText() const { return lastText_; }
  QSystemTrayIcon::MessageIcon LastBalloonIcon() const { return lastIcon_; }

  QSystemTrayIcon& Icon() { return icon_; }
  QMenu& Menu() { return menu_; }

  /// Opens the menu at the mouse pointer (the left click).
  void TrayIconClick();

 signals:
  void restoreRequested();  // "Restaurar"
  void statusRequested();   // "Situação"
  void quitRequested();     // "Sair"

 private:
  void OnActivated(QSystemTrayIcon::ActivationReason reason);

  // The menu outlives the icon that refers to it: members are destroyed in
  // reverse order.
  QMenu menu_;
  QSystemTrayIcon icon_;
  QString lastTitle_;
  QString lastText_;
  QSystemTrayIcon::MessageIcon lastIcon_ = QSystemTrayIcon::NoIcon;
};
