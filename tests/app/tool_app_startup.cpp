// Start-up time of the window, for bench/app_startup.sh: the program's own
// start (main.cpp) up to the moment the window is exposed on the display,
// measured from VOCATRA_BENCH_T0 (CLOCK_REALTIME nanoseconds taken by the
// script just before it started this process), so process start, dynamic
// linking, Qt's start and the device list (one capture thread per endpoint)
// are all included. Prints the milliseconds and the number of rows, then
// closes the window as the program would.
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "UErrors.h"
#include "ULog.h"
#include "UMain.h"
#include "UPaths.h"
#include "URecordNames.h"

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  Log();
  TMainStartup Startup;
  Startup.ExeDir = ExeDir();
  Startup.RecordsDir = RecordsDir();
  TfrmMain frmMain(Startup);
  TfrmErrors frmErrors(&frmMain);
  frmMain.SetErrorsWindow(&frmErrors);
  frmMain.show();
  if (!QTest::qWaitForWindowExposed(&frmMain, 20000)) {
    std::fprintf(stderr, "window not exposed\n");
    return 1;
  }
  timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  const char* T0 = std::getenv("VOCATRA_BENCH_T0");
  const long long Ns = (Now.tv_sec * 1000000000LL + Now.tv_nsec) - (T0 ? std::atoll(T0) : 0);
  std::printf("%.1f ms %zu rows\n", Ns / 1e6, frmMain.DevicePanels().size());
  std::fflush(stdout);
  frmMain.close();
  return 0;
}
