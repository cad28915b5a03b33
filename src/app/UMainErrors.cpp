// Errors that reach the application, the error window's link and message boxes.
#include <QCoreApplication>
#include <QMessageBox>

#include <ctime>

#include "UApplicationEvents.h"
#include "UErrorLog.h"
#include "UErrors.h"
#include "ULog.h"
#include "UMain.h"
#include "UTagged.h"
#include "os/USystem.h"

void TfrmMain::ApplicationEventsException(const std::string& Message) {
  Tagged("UMain.@34-287@: ", [&] {
    AppendErrorLog(FErrorLogFile, ErrorLogLine(os::LocalTime(std::time(nullptr)), Message));
    Log().Write("ApplicationEventsException: " + Message);
  });
}

void TfrmMain::lblErrorsClick() {
  Tagged("UMain.@35-772@: ", [&] {
    if (FErrorsWindow) FErrorsWindow->ShowCentred();
  });
}

int TfrmMain::MessageBox(const void* Owner, const std::string& Caption, const std::string& Text, TMessageIcon Icon) {
  // A recording service out of sight asks nobody: no one need be there to
  // answer, and the host's calls (a quit that merges) would wait on the box.
  // The log keeps what it would have said.
  if (HiddenService()) {
    Log().Write("TfrmMain MessageBox: " + Caption + ": " + Text);
    return IDOK;
  }
  if (MessageBoxHook) return MessageBoxHook(TMessageBoxRequest{Owner, Caption, Text, Icon});
  QMessageBox::Icon QIcon = QMessageBox::NoIcon;
  switch (Icon) {
    case TMessageIcon::None: QIcon = QMessageBox::NoIcon; break;
    case TMessageIcon::Information: QIcon = QMessageBox::Information; break;
    case TMessageIcon::Warning: QIcon = QMessageBox::Warning; break;
    case TMessageIcon::Error: QIcon = QMessageBox::Critical; break;
    case TMessageIcon::Question: QIcon = QMessageBox::Question; break;
  }
  QMessageBox Box(QIcon, QString::fromStdString(Caption), QString::fromStdString(Text), QMessageBox::Ok,
                  Owner == this ? this : nullptr);
  Box.exec();
  return IDOK;
}

void TfrmMain::ProcessMessages() {
  QCoreApplication::processEvents();
}
