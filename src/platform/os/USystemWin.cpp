#include "USystem.h"

// windows.h first: shellapi.h needs its types (a block of its own, so that
// sorting the includes keeps the order).
#include <windows.h>

#include <shellapi.h>

#include "WinError.h"

namespace os {

// Above normal for this thread; the capture threads' own scheduling class
// (MMCSS) is the back end's business.
void RaiseThreadPriority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

// SetThreadDescription came with Windows 10 1607: looked up rather than
// linked, so the program still starts where it is missing.
void NameThread(const char* Name) {
  using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto SetDescription = [] {
    HMODULE Kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC Proc = Kernel ? ::GetProcAddress(Kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<TSetThreadDescription>(reinterpret_cast<void*>(Proc));
  }();
  if (!SetDescription || !Name) return;
  wchar_t Wide[64];
  const int N = ::MultiByteToWideChar(CP_UTF8, 0, Name, -1, Wide, 64);
  if (N <= 0) return;
  (void)SetDescription(::GetCurrentThread(), Wide);
}

std::tm LocalTime(std::time_t T) {
  std::tm Tm{};
  ::localtime_s(&Tm, &T);
  return Tm;
}

// The performance counter: the clock of the QPC stamps that WASAPI puts on
// capture packets, so a packet's stamp and this reading compare directly.
// Scaled in two steps (whole seconds, then the rest) so that the product
// cannot overflow however long the machine has been up.
int64_t MachineClockNow() {
  static const int64_t Frequency = [] {
    LARGE_INTEGER F;
    ::QueryPerformanceFrequency(&F);
    return static_cast<int64_t>(F.QuadPart);
  }();
  LARGE_INTEGER Now;
  ::QueryPerformanceCounter(&Now);
  const int64_t Ticks = Now.QuadPart;
  const int64_t Seconds = Ticks / Frequency;
  const int64_t Rest = Ticks % Frequency;
  return Seconds * 10000000 + Rest * 10000000 / Frequency;
}

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> Args;
  int Count = 0;
  wchar_t** Wide = ::CommandLineToArgvW(::GetCommandLineW(), &Count);
  if (!Wide) return Args;
  for (int I = 1; I < Count; ++I) Args.push_back(detail::Narrow(Wide[I]));
  ::LocalFree(Wide);
  return Args;
}

}  // namespace os
