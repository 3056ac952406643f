#pragma once
// The settings window: the operator edits the settings record and saves it to
// config.ini. It works on the process's one record directly and keeps no copy:
// the controls are filled from the record when the window is built, a save copies
// every control back and writes the file, and closing drops whatever was not
// saved. Values are not validated, except the hour edit's own mask.

#include <QDialog>
#include <array>
#include <string>
#include <vector>

#include "settings/variaveis.h"

class HourEdit;
class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

class TfrmConfig : public QDialog {
  Q_OBJECT

 public:
  /// `variaveis` must outlive the window. The window is centred over `parent`
  /// (over the screen without one) when it is shown.
  explicit TfrmConfig(TVariaveis& variaveis, QWidget* parent = nullptr);

 private slots:
  /// Fills the controls from the record.
  void FormCreate();
  /// Copies the controls into the record, writes config.ini and confirms with a
  /// message; a failed write shows its error instead. The window stays open.
  void btnSaveClick();
  /// Closes the window; changes not saved are dropped.
  void btnCloseClick();

 protected:
  /// Escape does not close the window: only "Sair" and the title bar do.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct TextSetting {
    QLineEdit* edit;
    std::string TVariaveis::*value;
  };
  struct FlagSetting {
    QCheckBox* box;
    bool TVariaveis::*value;
  };
  struct DayBox {
    QCheckBox* box;
    const char* abbreviation;
  };

  QGroupBox* buildScheduleBox();
  QGroupBox* buildGeneralBox();
  QGroupBox* buildCatalogueBox();
  QGroupBox* buildFirebirdBox();
  QGroupBox* buildMailBox();
  QWidget* buildButtonPanel();

  QLineEdit* addEdit(QGroupBox* box, const char* name, const char* label, int left, int top,
                     int width, std::string TVariaveis::*value);
  QCheckBox* addCheckBox(QGroupBox* box, const char* name, const char* caption, int left, int top,
                         bool TVariaveis::*value);
  QPushButton* addButton(QWidget* panel, const char* name, const char* caption, const char* picture,
                         int left);
  std::string daysOfWeekText() const;

  TVariaveis& variaveis_;
  std::vector<TextSetting> texts_;
  std::vector<FlagSetting> flags_;
  std::array<DayBox, 7> days_{};
  HourEdit* edtHoraSincronismo_ = nullptr;
  std::vector<QWidget*> tabOrder_;
};
