/*
 * Turns SIGTERM and SIGINT into window closes by the self-pipe method. The handler only writes the
 * signal number as one byte into a non-blocking pipe. A socket notifier on the read end calls
 * OnReadable from Qt's event loop, and OnReadable drains the bytes. The file-level pipe allows one
 * instance at a time; the destructor restores the earlier handlers and resets the descriptors to
 * -1.
 */
#include "USignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <stdexcept>

#include "UApplicationEvents.h"
#include "ULog.h"

namespace {

int Pipe[2] = {-1, -1};
struct sigaction OldTerm {}, OldInt {};

void OnSignal(int Signal) {
  // write may change errno, so it is saved and restored for the code the signal interrupted.
  const int Saved = errno;
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  (void)!::write(Pipe[1], &Byte, 1);
  errno = Saved;
}

}  // namespace

TTerminationSignals::TTerminationSignals(QWidget* Window, QObject* Parent) : QObject(Parent), FWindow(Window) {
  if (Pipe[0] >= 0) throw std::logic_error("TTerminationSignals: already installed");
  // O_NONBLOCK makes a write to a full pipe fail instead of blocking inside the handler, and it
  // lets the read loop end once the pipe is empty; O_CLOEXEC keeps the descriptors out of started
  // programs.
  if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("TTerminationSignals: no pipe");
  struct sigaction Sa {};
  Sa.sa_handler = OnSignal;
  sigemptyset(&Sa.sa_mask);
  Sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &Sa, &OldTerm);
  sigaction(SIGINT, &Sa, &OldInt);
  FNotifier = new QSocketNotifier(Pipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] { RunGuarded([this] { OnReadable(); }); });
}

TTerminationSignals::~TTerminationSignals() {
  // The old handlers are restored before the pipe closes, so a late signal does not write to a
  // closed descriptor.
  sigaction(SIGTERM, &OldTerm, nullptr);
  sigaction(SIGINT, &OldInt, nullptr);
  delete FNotifier;
  ::close(Pipe[0]);
  ::close(Pipe[1]);
  Pipe[0] = Pipe[1] = -1;
}

void TTerminationSignals::OnReadable() {
  unsigned char Bytes[16];
  ssize_t N;
  // Each byte is one signal, so two quick SIGTERMs count twice and call close twice.
  while ((N = ::read(Pipe[0], Bytes, sizeof Bytes)) > 0) {
    for (ssize_t I = 0; I < N; ++I) {
      ++FReceived;
      const int Signal = Bytes[I];
      Log().Write(Signal == SIGTERM ? "SIGTERM: closing the main window" : "SIGINT: closing the main window");
      Q_EMIT SignalReceived(Signal);
      // The QPointer is null once the window has been destroyed, and then nothing is closed.
      if (FWindow) FWindow->close();
    }
  }
}
