// Kelto Vocatra: records several audio endpoints at once.
//
// Any command-line argument switches the command-line mode on: the window
// starts hidden as a recording service for the host program, and the first
// argument shows in its title. In either mode the window serves the host's
// requests (on the D-Bus session bus under Linux, as window messages under
// Windows).
#include <QApplication>
#include <QIcon>

#include <chrono>
#include <string>
#include <vector>

#include "CoreAudio.h"
#include "UErrors.h"
#include "UHostChannel.h"
#include "ULinks.h"
#include "ULog.h"
#include "UMain.h"
#include "UOSVersion.h"
#include "UPaths.h"
#include "URecordNames.h"
#include "USignals.h"
#include "os/USystem.h"

int main(int argc, char** argv) {
  // The arguments are the host's, all of them: Qt would take away (and act
  // on) any that look like its own options (-reverse, -stylesheet FILE,
  // -platformpluginpath DIR), turning a recording service into a normal
  // window or loading what the argument names. Qt gets the program name
  // alone; the environment still configures it (QT_QPA_PLATFORM ...).
  const std::vector<std::string> Args = os::ProgramArguments(argc, argv);
  int QtArgc = 1;
  char* QtArgv[] = {argv[0], nullptr};
  QApplication App(QtArgc, QtArgv);
  QApplication::setApplicationName(QStringLiteral("Kelto Vocatra"));
  QApplication::setApplicationVersion(QString::fromLatin1(FileVersion()));
  // The desktop entry's name: a Wayland desktop takes the window's icon and
  // name from it. Installed, the theme has the icon as well.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.brenwick.KeltoVocatra"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.brenwick.KeltoVocatra")));
  // The main window ends the program through its Closed signal, also when it
  // was never shown (command-line mode).
  QApplication::setQuitOnLastWindowClosed(false);

  // The log first, then the folders, before any window exists.
  Log();
  TMainStartup Startup;
  Startup.ExeDir = ExeDir();
  Startup.RecordsDir = RecordsDir();
  Startup.HelpFile = FindHelpFile(ProgramDir());
  Startup.Args = Args;
  const bool CommandLineMode = !Startup.Args.empty();

  // The sound server's endpoints, asked for before the window exists: the
  // window never waits for the server (its device check looks again every
  // two seconds), and a server that is just starting has a second to answer
  // so that the list is there when the window shows.
  GetAudioSystem()->WaitReady(std::chrono::seconds(1));

  TfrmMain frmMain(Startup);
  TfrmErrors frmErrors(&frmMain);
  frmMain.SetErrorsWindow(&frmErrors);
  QObject::connect(&frmMain, &TfrmMain::Closed, &App, &QApplication::quit, Qt::QueuedConnection);
  TTerminationSignals Signals(&frmMain);
  frmMain.SetHostChannel(OpenHostChannel(&frmMain));

  if (!CommandLineMode) frmMain.show();
  TfrmOSVersion frmOSVersion(&frmMain);

  return App.exec();
}
