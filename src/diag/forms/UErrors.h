// The error window: a read-only list in a small always-on-top dialog, reached
// through the main window's link "Есть ошибки".
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TfrmErrors : public QDialog {
  Q_OBJECT

public:
  explicit TfrmErrors(QWidget* Owner = nullptr);

  QPlainTextEdit* Memo = nullptr;
  QPushButton* btnOK = nullptr;

  // Shows the window (not modal) centred on its owner.
  void ShowCentred();

  void FormCreate();
  void btnOKClick();
};
