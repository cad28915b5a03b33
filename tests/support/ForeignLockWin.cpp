#include "ForeignLock.h"

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "os/UFileSystem.h"
#include "process/UProcess.h"

// The tests' child program takes the lock as the log does, then makes a
// second file to say so, and runs until it is ended.
TForeignLock::TForeignLock(const std::string& Name) {
  const std::string Ready = Name + ".locked";
  auto Child = TProcess::Start({os::ProgramFolder() + "/platform_tool_win_child.exe", "lock", Name, Ready});
  if (!Child) throw std::runtime_error("the lock holder did not start");
  FChild = Child->Pid();
  for (int I = 0; I < 3000 && !os::EntryExists(Ready); ++I) {
    if (Child->ExitCode() != STILL_ACTIVE) throw std::runtime_error("the lock holder could not take the lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  os::RemoveFile(Ready);
}

TForeignLock::~TForeignLock() {
  HANDLE Process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(FChild));
  if (!Process) return;
  ::TerminateProcess(Process, 0);
  ::WaitForSingleObject(Process, 10000);
  ::CloseHandle(Process);
}
