// SIGTERM and SIGINT close the main window as a user's close would (a logout
// or a kill during a recording still finishes the files and writes the
// settings). The signal handler only writes a byte into a pipe; the window is
// closed from Qt's event loop, where the pipe's read end is watched. On
// Windows the end of the session does the same (USignalsWin.cpp).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

class TTerminationSignals : public QObject {
  Q_OBJECT

public:
  // Installs the handlers for SIGTERM and SIGINT; each signal that arrives
  // closes Window (once the event loop runs). One instance per process.
  explicit TTerminationSignals(QWidget* Window, QObject* Parent = nullptr);
  ~TTerminationSignals() override;

  // The number of signals seen so far.
  int Received() const { return FReceived; }

Q_SIGNALS:
  void SignalReceived(int Signal);

private:
  void OnReadable();

  QPointer<QWidget> FWindow;
  QSocketNotifier* FNotifier = nullptr;
  int FReceived = 0;
};
