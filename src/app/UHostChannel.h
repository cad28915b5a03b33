// The window's channel to its host program, one interface for every system:
// on Linux the D-Bus session bus (UHostChannelPosix.h), on Windows a hidden
// window of class "TfrmMain" that takes the host's window messages
// (UHostChannelWin.cpp over src/host/UHostWindow.h). Either one hands each
// request to the window's handler of it (TfrmMain::WMHost...) and tells
// whether a host runs, which decides the window's close rules.
#pragma once

#include <QObject>
#include <QString>

class TfrmMain;

class THostChannel : public QObject {
public:
  // A child of Form: it lives as long as the window does.
  explicit THostChannel(QObject* Form) : QObject(Form) {}

  // Whether the host program runs now. False while the channel is not open:
  // no host can reach the window then.
  virtual bool HostRunning() const = 0;
  // The window's title as a host sees it.
  virtual QString Title() const = 0;
};

// The system's own channel for Form, opened (on Linux on the session bus).
// A channel that cannot be opened logs why and never finds a host.
THostChannel* OpenHostChannel(TfrmMain* Form);
