// When a close of the main window goes ahead. Every close comes through
// closeEvent (the title bar, "Закрыть", SIGTERM, the host's quit, the host
// watch); TCloseGate holds the rules for the moments in which a close must
// wait or be ignored, FormClose the command-line rule.
#include <QCloseEvent>

#include "UApplicationEvents.h"
#include "UHostChannel.h"
#include "UMain.h"
#include "UTagged.h"

bool TfrmMain::HostRunning() const {
  // Without a channel (no session bus) no host can reach us: a close in
  // command-line mode goes ahead.
  return FHostChannel && FHostChannel->HostRunning();
}

bool TfrmMain::FormClose() {
  return Tagged("UMain.@49-770@: ", [&] { return !(FCommandLineMode && HostRunning()); });
}

void TfrmMain::btnCloseClick() {
  Tagged("UMain.@1-0@: ", [&] { close(); });
}

void TfrmMain::tmrCloseTimer() {
  Tagged("UMain.@2-31@: ", [&] {
    if (FCommandLineMode && !HostRunning()) close();
  });
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
  switch (FCloseGate.Request()) {
    case TCloseGate::TVerdict::Ignore:
    case TCloseGate::TVerdict::Defer:
      Event->ignore();
      return;
    case TCloseGate::TVerdict::Decide:
      break;
  }
  bool Proceed = true;
  RunGuarded([&] { Proceed = FormClose(); });
  if (!Proceed) {
    // Command-line mode while the host runs: the recorder stays, hidden.
    Event->ignore();
    hide();
    return;
  }
  FCloseGate.BeginDestroy();
  RunGuarded([this] { FormDestroy(); });
  FCloseGate.EndDestroy();
  Event->accept();
  Q_EMIT Closed();
}
