#pragma once
// The settings window: the operator edits the settings record and saves it to
// config.ini. It works on the process's one record directly and keeps no copy:
// the controls are filled from the record when the window is built, a save copies
// every control back and writes the file, and closing drops whatever was not
// saved. Values are not validated, except the hour edit's own mask.
//
// The controls sit in layouts, not at fixed places: the window follows the
// desktop's font, and each field is at least as wide as the widest value it is
// meant to show (a port up to 65535, a path of 40 characters ...), whatever the
// font. The window opens at its design size, or larger when the font needs it.

#include <QDialog>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "settings/variaveis.h"

class HourEdit;
class QCheckBox;
class QEvent;
class QGridLayout;
class QGroupBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QShowEvent;

class TfrmConfig : public QDialog {
  Q_OBJECT

 public:
  /// `variaveis` must outlive the window. The window has no parent; it opens
  /// centred over `centreOver` when given (over the screen without one), kept on
  /// that window's screen. `centreOver` must outlive the window.
  explicit TfrmConfig(TVariaveis& variaveis, const QWidget* centreOver = nullptr);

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
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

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
  /// A field and the widest value it must show whole.
  struct FieldWidth {
    QLineEdit* edit;
    QString widest;
  };
  /// Where a labelled field goes in its box's grid.
  struct Cell {
    int row;
    int column;
    int span = 1;
  };

  QGroupBox* buildScheduleBox();
  QGroupBox* buildGeneralBox();
  QGroupBox* buildCatalogueBox();
  QGroupBox* buildFirebirdBox();
  QGroupBox* buildMailBox();
  QWidget* buildButtonPanel();

  QLineEdit* addEdit(QGridLayout* grid, Cell cell, const char* name, const char* label,
                     const char* widest, std::string TVariaveis::*value);
  QCheckBox* addCheckBox(const char* name, const char* caption, bool TVariaveis::*value);
  QPushButton* addButton(const char* name, const char* caption, const char* picture);

  /// Sizes the fields for the current font and lines up the columns that the boxes
  /// "Geral", MySQL and Firebird share. Runs again when the font changes.
  void fitToFont();
  std::string daysOfWeekText() const;

  TVariaveis& variaveis_;
  const QWidget* centreOver_;
  std::vector<TextSetting> texts_;
  std::vector<FlagSetting> flags_;
  std::array<DayBox, 7> days_{};
  std::vector<FieldWidth> widths_;
  std::vector<QGridLayout*> sharedColumns_;
  HourEdit* edtHoraSincronismo_ = nullptr;
  std::vector<QWidget*> tabOrder_;
  bool placed_ = false;
};
