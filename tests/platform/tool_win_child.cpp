// The other process of the Windows tests, started by them through TProcess or
// CreateProcessW. Wide arguments (wmain): what the C runtime split out of the
// command line, exactly.
//
//   tool_win_child argv OUT ARGS...   writes ARGS to OUT as UTF-8, each ended by a zero byte
//   tool_win_child exit N             ends with exit code N
//   tool_win_child sleep MS           ends after MS milliseconds
//   tool_win_child lock FILE READY    locks FILE as the log does, creates READY, waits to be ended
//   tool_win_child handle VALUE FILE  exit code 10 when handle VALUE is open here on FILE, else 0
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "Utf8.h"
#include "os/UFile.h"

namespace {

bool SameFileByHandle(HANDLE A, HANDLE B) {
  BY_HANDLE_FILE_INFORMATION Ia{}, Ib{};
  return ::GetFileInformationByHandle(A, &Ia) && ::GetFileInformationByHandle(B, &Ib) &&
         Ia.dwVolumeSerialNumber == Ib.dwVolumeSerialNumber && Ia.nFileIndexHigh == Ib.nFileIndexHigh &&
         Ia.nFileIndexLow == Ib.nFileIndexLow;
}

}  // namespace

int wmain(int Argc, wchar_t** Argv) {
  if (Argc < 3) return 2;
  const std::wstring Mode = Argv[1];
  if (Mode == L"argv") {
    FILE* Out = ::_wfopen(Argv[2], L"wb");
    if (!Out) return 3;
    for (int I = 3; I < Argc; ++I) {
      const std::string Arg = WideToUtf8(Argv[I]);
      std::fwrite(Arg.data(), 1, Arg.size(), Out);
      std::fputc(0, Out);
    }
    return std::fclose(Out) == 0 ? 0 : 3;
  }
  if (Mode == L"exit") return static_cast<int>(std::wcstoul(Argv[2], nullptr, 10));
  if (Mode == L"sleep") {
    ::Sleep(static_cast<DWORD>(std::wcstoul(Argv[2], nullptr, 10)));
    return 0;
  }
  if (Mode == L"lock" && Argc >= 4) {
    os::TFile File;
    if (!File.OpenOrCreate(WideToUtf8(Argv[2])) || !File.TryLockExclusive()) return 4;
    os::TFile Ready;
    if (!Ready.Create(WideToUtf8(Argv[3]))) return 5;
    Ready.Close();
    ::Sleep(INFINITE);
    return 0;
  }
  if (Mode == L"handle" && Argc >= 4) {
    const auto Value = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(Argv[2], nullptr, 10)));
    HANDLE Own = ::CreateFileW(Argv[3], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (Own == INVALID_HANDLE_VALUE) return 6;
    const bool Inherited = SameFileByHandle(Value, Own);
    ::CloseHandle(Own);
    return Inherited ? 10 : 0;
  }
  return 2;
}
