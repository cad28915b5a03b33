// Child processes on Windows: one command line that the child's C runtime
// splits back into exactly the argument vector, never a command interpreter;
// exit codes; nothing of ours inherited.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "Utf8.h"
#include "os/UFile.h"
#include "os/UFileSystem.h"
#include "process/UProcess.h"

namespace {

std::string ChildProgram() { return os::ProgramFolder() + "/platform_tool_win_child.exe"; }

uint32_t WaitFor(TProcess& P) {
  uint32_t Code;
  while ((Code = P.ExitCode()) == STILL_ACTIVE) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return Code;
}

// The zero-ended arguments the child wrote.
std::vector<std::string> Written(const std::string& FileName) {
  const std::string Text = ReadFileText(FileName);
  std::vector<std::string> Args;
  size_t Start = 0;
  for (size_t End; (End = Text.find('\0', Start)) != std::string::npos; Start = End + 1)
    Args.push_back(Text.substr(Start, End - Start));
  return Args;
}

}  // namespace

TEST(ProcessWin, ArgumentsArriveExactly) {
  const std::vector<std::string> Args = {
      "plain",
      "two words",
      "",
      "tab\there",
      "quote\"inside",
      "\"",
      "\"\"",
      "trailing\\",
      "trailing two\\\\",
      "C:\\Program Files\\Kelto Vocatra\\",
      "backslash \\\" quote",
      "\\\\server\\share",
      " starts and ends with blanks ",
      "запись №1 «Ёж»",
      "%PATH% & echo pwned | more > x ^",
      "-h",
      "𝄞 outside the first plane",
  };
  TTempDir Dir;
  const std::string Out = Dir / "аргументы.bin";
  std::vector<std::string> Argv = {ChildProgram(), "argv", Out};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::string Why;
  auto P = TProcess::Start(Argv, &Why);
  ASSERT_TRUE(P) << Why;
  ASSERT_EQ(WaitFor(*P), 0u);
  EXPECT_EQ(Written(Out), Args);
  EXPECT_FALSE(os::EntryExists("x")) << "a command interpreter ran the line";

  // The line that is logged is the very line the child got: the shell's
  // splitter reads it back the same way.
  const std::wstring Line = Utf8ToWide(QuoteCommandLine(Argv));
  int N = 0;
  LPWSTR* Split = ::CommandLineToArgvW(Line.c_str(), &N);
  ASSERT_TRUE(Split);
  std::vector<std::string> Back;
  for (int I = 0; I < N; ++I) Back.push_back(WideToUtf8(Split[I]));
  ::LocalFree(Split);
  EXPECT_EQ(Back, Argv);
}

TEST(ProcessWin, ExitCodes) {
  struct {
    std::vector<std::string> Args;
    uint32_t Code;
  } Cases[] = {{{"exit", "0"}, 0}, {{"exit", "7"}, 7}, {{"exit", "255"}, 255}, {{"exit", "3221225477"}, 3221225477u},
               {{"sleep", "300"}, 0}};
  for (auto& C : Cases) {
    std::vector<std::string> Argv = {ChildProgram()};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    auto P = TProcess::Start(Argv);
    ASSERT_TRUE(P);
    EXPECT_GT(P->Pid(), 0);
    EXPECT_EQ(WaitFor(*P), C.Code) << C.Args[0] << " " << C.Args[1];
    EXPECT_EQ(P->ExitCode(), C.Code);  // asked again after the end
  }
  // A program that ends with STILL_ACTIVE's own value has ended all the same.
  auto P = TProcess::Start({ChildProgram(), "exit", "259"});
  ASSERT_TRUE(P);
  EXPECT_NE(WaitFor(*P), STILL_ACTIVE);

  // Still running, then ended from outside.
  auto Long = TProcess::Start({ChildProgram(), "sleep", "60000"});
  ASSERT_TRUE(Long);
  EXPECT_EQ(Long->ExitCode(), STILL_ACTIVE);
  HANDLE H = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(Long->Pid()));
  ASSERT_TRUE(H);
  ::TerminateProcess(H, 42);
  ::CloseHandle(H);
  EXPECT_EQ(WaitFor(*Long), 42u);
}

TEST(ProcessWin, WhatCannotStart) {
  TTempDir Dir;
  WriteFileBytes(Dir / "script.bat", {'e', 'x', 'i', 't'});
  WriteFileBytes(Dir / "broken.exe", {'n', 'o', 't', ' ', 'M', 'Z'});
  // The program's own name without its folder, with that folder on the PATH:
  // no search (a relative name is the current folder's, an empty one here).
  const std::wstring Before = [] {
    wchar_t B[MAX_PATH];
    return std::wstring(B, ::GetCurrentDirectoryW(MAX_PATH, B));
  }();
  ASSERT_TRUE(::SetCurrentDirectoryW(Utf8ToWide(Dir.Path()).c_str()));
  const std::string OldPath = os::EnvironmentVariable("PATH");
  ::SetEnvironmentVariableW(L"PATH", Utf8ToWide(os::ProgramFolder()).c_str());
  struct {
    std::vector<std::string> Argv;
  } Cases[] = {{{Dir / "missing.exe"}},
               {{"platform_tool_win_child.exe", "exit", "0"}},
               {{"platform_tool_win_child", "exit", "0"}},
               {{Dir / "broken.exe"}},
               // Batch files would run in the command interpreter.
               {{Dir / "script.bat"}},
               {{Dir / "SCRIPT.BAT. "}},
               {{Dir / "a\"b.exe"}},
               {{""}},
               {{}}};
  for (auto& C : Cases) {
    std::string Why;
    EXPECT_FALSE(TProcess::Start(C.Argv, &Why)) << (C.Argv.empty() ? "(none)" : C.Argv[0]);
    EXPECT_FALSE(Why.empty());
  }
  ::SetEnvironmentVariableW(L"PATH", Utf8ToWide(OldPath).c_str());
  ::SetCurrentDirectoryW(Before.c_str());
}

TEST(ProcessWin, TheChildHoldsNoHandleOfOurs) {
  TTempDir Dir;
  // A recording open as the sinks open it, while the encoder runs.
  const std::string Recording = Dir / "запись.wav";
  std::FILE* Stream = os::CreateUnbufferedStream(Recording);
  ASSERT_TRUE(Stream);
  const auto Handle = static_cast<uintptr_t>(::_get_osfhandle(::_fileno(Stream)));
  auto P = TProcess::Start({ChildProgram(), "handle", std::to_string(Handle), Recording});
  ASSERT_TRUE(P);
  EXPECT_EQ(WaitFor(*P), 0u) << "the child holds the recording open";

  // The check itself sees an inherited handle: one made inheritable and
  // handed down by a plain CreateProcessW.
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  HANDLE Shared = ::CreateFileW(Utf8ToWide(Recording).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &Inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(Shared, INVALID_HANDLE_VALUE);
  std::wstring Line = L"\"" + Utf8ToWide(ChildProgram()) + L"\" handle " +
                      std::to_wstring(reinterpret_cast<uintptr_t>(Shared)) + L" \"" + Utf8ToWide(Recording) + L"\"";
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  PROCESS_INFORMATION Info{};
  ASSERT_TRUE(::CreateProcessW(Utf8ToWide(ChildProgram()).c_str(), Line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &Startup, &Info));
  ::WaitForSingleObject(Info.hProcess, 30000);
  DWORD Code = 0;
  ::GetExitCodeProcess(Info.hProcess, &Code);
  EXPECT_EQ(Code, 10u);
  ::CloseHandle(Info.hThread);
  ::CloseHandle(Info.hProcess);

  // Even that inheritable handle stays here when TProcess starts the child.
  auto Q = TProcess::Start({ChildProgram(), "handle", std::to_string(reinterpret_cast<uintptr_t>(Shared)), Recording});
  ASSERT_TRUE(Q);
  EXPECT_EQ(WaitFor(*Q), 0u) << "an inheritable handle of another part of the program reached the child";
  ::CloseHandle(Shared);
  std::fclose(Stream);
}
