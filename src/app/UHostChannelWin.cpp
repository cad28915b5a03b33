// The window's host channel on Windows: a hidden top-level window of class
// "TfrmMain" (THostWindow) titled as the main window is, which takes the
// host's window messages and global atoms, and the host's window of class
// "DezavizazAzezIdiv" looked up whenever the window asks whether a host
// runs. The Qt window keeps its own class; what a host finds is this one.
//
// Every request runs the window's handler of it through the one guard
// (RunGuarded), as over D-Bus: a handler that fails has its error logged by
// the application's error handler, and the message answers its neutral
// result. Once the window is closing, requests do nothing.
#include <QEvent>

#include <cstdio>
#include <string>

#include "UApplicationEvents.h"
#include "UHostChannel.h"
#include "UHostWindow.h"
#include "ULog.h"
#include "UMain.h"
#include "os/UFileSystem.h"

namespace {

class TWindowHostChannel : public THostChannel, private IHostRequests {
public:
  explicit TWindowHostChannel(TfrmMain* Form) : THostChannel(Form), FForm(Form), FWindow(*this) {}

  bool Open() {
    std::string Error;
    if (!FWindow.Open(FForm->windowTitle().toStdString(), Error)) {
      Log().Write("THostChannel Open: " + Error);
      return false;
    }
    // The title follows the main window's (set once the mode is known).
    FForm->installEventFilter(this);
    Log().Write("THostChannel Open: window " + FForm->windowTitle().toStdString());
    return true;
  }

  bool HostRunning() const override { return FWindow.IsOpen() && THostWindow::HostRunning(); }
  QString Title() const override { return FForm->windowTitle(); }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == FForm && Event->type() == QEvent::WindowTitleChange)
      FWindow.SetTitle(FForm->windowTitle().toStdString());
    return false;
  }

private:
  template <class F>
  bool Serve(F&& Handler) {
    if (FForm->Closing()) return false;
    bool Done = false;
    RunGuarded([&] {
      Handler();
      Done = true;
    });
    return Done;
  }

  void Start(const std::string& FileName) override {
    Serve([&] { FForm->WMHostStart(FileName); });
  }
  std::string Stop() override {
    std::string Name;
    if (!Serve([&] { Name = FForm->WMHostStop(); })) Name.clear();
    // The host gets the name as Windows writes it.
    return os::NativeName(Name);
  }
  void Quit() override {
    Serve([&] { FForm->WMHostQuit(); });
  }
  void Show(uint32_t Flags) override {
    Serve([&] { FForm->WMHostShow(Flags); });
  }
  void Hide() override {
    Serve([&] { FForm->WMHostHide(); });
  }
  int32_t Version() override {
    int32_t Number = 0;
    if (!Serve([&] { Number = FForm->WMHostVersion(); })) Number = 0;
    return Number;
  }
  void Abort() override {
    Serve([&] { FForm->WMHostAbort(); });
  }
  void Refresh() override {
    Serve([&] { FForm->WMHostRefresh(); });
  }
  void Refused(uint32_t Number, const std::string& Why) override {
    char N[16];
    std::snprintf(N, sizeof N, "0x%04X", unsigned(Number));
    Log().Write(std::string("THostChannel: ") + N + " refused: " + Why);
  }
  // A close sent to our window is a close of the main window, subject to its
  // close rules (hidden only, in command-line mode while the host runs).
  void CloseRequested() override {
    if (!FForm->Closing()) FForm->close();
  }

  TfrmMain* FForm;
  THostWindow FWindow;
};

}  // namespace

THostChannel* OpenHostChannel(TfrmMain* Form) {
  auto* Channel = new TWindowHostChannel(Form);
  Channel->Open();
  return Channel;
}
