#include "USignals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QWidget>

#include <stdexcept>

#include "UApplicationEvents.h"
#include "ULog.h"

// Windows has no termination signals for a window program: a logoff or a
// shutdown asks every program whether the session may end (Qt's
// commitDataRequest), and "taskkill" without /F closes the top-level windows,
// which the host channel's hidden window turns into a close of this one.
// Answered as a signal is on Linux: the window closes as a user's close
// would, so that a recording finishes its files before the session ends.
namespace {
bool Installed = false;
}

TTerminationSignals::TTerminationSignals(QWidget* Window, QObject* Parent) : QObject(Parent), FWindow(Window) {
  if (Installed) throw std::logic_error("TTerminationSignals: already installed");
  Installed = true;
  if (auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(App, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
      RunGuarded([this] {
        ++FReceived;
        Log().Write("WM_QUERYENDSESSION: closing the main window");
        Q_EMIT SignalReceived(0);
        if (FWindow) FWindow->close();
      });
    });
  }
}

TTerminationSignals::~TTerminationSignals() { Installed = false; }
