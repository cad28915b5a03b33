// The host program's requests: the handlers of the main window that the host
// channel (UHostChannel.h) calls, one per request, in both modes.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <string>

#include "UActionLink.h"
#include "UHostChannel.h"
#include "UHostProtocol.h"
#include "UMain.h"
#include "UTagged.h"
#include "ui_UMain.h"

void TfrmMain::SetHostChannel(THostChannel* Channel) {
  if (FHostChannel == Channel) return;
  delete FHostChannel;
  FHostChannel = Channel;
}

// The record and stop actions run their handlers here directly, after the
// same availability test that executing them makes: an error then comes back
// through this handler, carrying its tag, instead of ending at the action.

void TfrmMain::WMHostStart(const std::string& FileName) {
  Tagged("UMain.@47-774@: ", [&] {
    // The name box holds a limited length and would cut a longer name:
    // recording into a name other than the host's is worse than not at all.
    const QString Name = QString::fromStdString(FileName);
    if (Name.size() > ui->edtFileName->maxLength())
      throw EVocatraError("the file name is " + std::to_string(Name.size()) + " characters long, the name box holds " +
                          std::to_string(ui->edtFileName->maxLength()) + ": nothing started");
    ui->edtFileName->setText(Name);
    if (ActionAvailable(ui->ARecord)) ARecordExecute();
  });
}

std::string TfrmMain::WMHostStop() {
  return Tagged("UMain.@48-650@: ", [&] {
    if (ActionAvailable(ui->AStopRecord)) AStopRecordExecute();
    return FResultName;
  });
}

void TfrmMain::WMHostQuit() {
  Tagged("UMain.@43-500@: ", [&] {
    FCommandLineMode = false;
    // Posted: the host has its answer before the close begins, which stops
    // and merges a running recording and may take long.
    QTimer::singleShot(0, this, [this] { close(); });
  });
}

void TfrmMain::WMHostShow(uint32_t Flags) {
  Tagged("UMain.@46-9@: ", [&] {
    FShowFlags = static_cast<int>(Flags);
    UpdateControls();
    // Changing the flags of a shown window hides it: set them before showing.
    if (!windowFlags().testFlag(Qt::WindowStaysOnTopHint)) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    raise();
    activateWindow();
  });
}

void TfrmMain::WMHostHide() {
  Tagged("UMain.@45-592@: ", [&] { hide(); });
}

int32_t TfrmMain::WMHostVersion() {
  return Tagged("UMain.@44-21@: ", [&] { return VersionNumber(FileVersion()); });
}

void TfrmMain::WMHostAbort() {
  Tagged("UMain.@104-59@: ", [&] {
    StopRecord();
    ui->lblErrors->setVisible(true);
    UpdateDeviceList(true);
  });
}

void TfrmMain::WMHostRefresh() {
  Tagged("UMain.@40-20@: ", [&] { UpdateControls(); });
}
