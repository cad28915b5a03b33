#include "UProcess.h"

#include <windows.h>

#include "Utf8.h"
#include "os/UFile.h"
#include "os/WinError.h"

namespace {

// One argument as the C runtime's command-line parser reads it back: plain
// when it holds no blank, tab or quote; otherwise in double quotes, with a
// quote inside escaped by a backslash and every backslash that ends up before
// a quote (an escaped one or the closing one) doubled.
void AppendQuoted(std::wstring& Line, const std::wstring& Arg) {
  if (!Arg.empty() && Arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    Line += Arg;
    return;
  }
  Line += L'"';
  size_t Backslashes = 0;
  for (wchar_t C : Arg) {
    if (C == L'\\') {
      ++Backslashes;
      continue;
    }
    if (C == L'"') {
      Line.append(Backslashes * 2 + 1, L'\\');
    } else {
      Line.append(Backslashes, L'\\');
    }
    Backslashes = 0;
    Line += C;
  }
  Line.append(Backslashes * 2, L'\\');
  Line += L'"';
}

// The program's name is read differently: up to the next quote when it
// starts with one, no escapes. A path cannot hold a quote.
std::wstring CommandLine(const std::vector<std::string>& Argv) {
  std::wstring Line = L"\"" + Utf8ToWide(Argv[0]) + L"\"";
  for (size_t I = 1; I < Argv.size(); ++I) {
    Line += L' ';
    AppendQuoted(Line, Utf8ToWide(Argv[I]));
  }
  return Line;
}

bool IsBatchFile(const std::string& Program) {
  const size_t Dot = Program.find_last_of("./\\");
  if (Dot == std::string::npos || Program[Dot] != '.') return false;
  std::string Ext = Program.substr(Dot);
  for (char& C : Ext) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  // The system ignores trailing dots and blanks of a name.
  while (!Ext.empty() && (Ext.back() == '.' || Ext.back() == ' ')) Ext.pop_back();
  return Ext == ".bat" || Ext == ".cmd";
}

std::string ErrorText(DWORD Code) {
  os::detail::Fail(Code);
  return os::LastErrorText();
}

HANDLE OpenNul(DWORD Access) {
  SECURITY_ATTRIBUTES Inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", Access, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::unique_ptr<TProcess> TProcess::Start(const std::vector<std::string>& Argv, std::string* Error) {
  auto Fail = [&](DWORD Code) -> std::unique_ptr<TProcess> {
    if (Error) *Error = ErrorText(Code);
    return nullptr;
  };
  if (Argv.empty() || Argv[0].empty() || Argv[0].find('"') != std::string::npos) return Fail(ERROR_INVALID_NAME);
  // CreateProcessW hands a batch file to the command interpreter, which
  // splits the line by rules of its own: never that.
  if (IsBatchFile(Argv[0])) return Fail(ERROR_BAD_EXE_FORMAT);

  const std::wstring Program = Utf8ToWide(Argv[0]);
  std::wstring Line = CommandLine(Argv);

  // Standard input, output and error on NUL: the only handles the child
  // inherits. The list of handles to inherit says so to the system, so that
  // an inheritable handle another thread opens meanwhile stays ours.
  HANDLE In = OpenNul(GENERIC_READ), Out = OpenNul(GENERIC_WRITE);
  if (In == INVALID_HANDLE_VALUE || Out == INVALID_HANDLE_VALUE) {
    const DWORD Code = ::GetLastError();
    if (In != INVALID_HANDLE_VALUE) ::CloseHandle(In);
    if (Out != INVALID_HANDLE_VALUE) ::CloseHandle(Out);
    return Fail(Code);
  }
  HANDLE Inherited[2] = {In, Out};
  SIZE_T Size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &Size);
  std::vector<unsigned char> AttributeBuffer(Size);
  auto* Attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(AttributeBuffer.data());
  const bool HaveList = Size && ::InitializeProcThreadAttributeList(Attributes, 1, 0, &Size) &&
                        ::UpdateProcThreadAttribute(Attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Inherited,
                                                    sizeof Inherited, nullptr, nullptr);

  STARTUPINFOEXW Startup{};
  Startup.StartupInfo.cb = sizeof Startup;
  // A console program (the encoder) shows no window.
  Startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  Startup.StartupInfo.wShowWindow = SW_HIDE;
  Startup.StartupInfo.hStdInput = In;
  Startup.StartupInfo.hStdOutput = Out;
  Startup.StartupInfo.hStdError = Out;
  DWORD Flags = CREATE_NO_WINDOW;
  if (HaveList) {
    Startup.lpAttributeList = Attributes;
    Flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION Info{};
  // The program by its own name: no search, no command interpreter.
  const BOOL Started = ::CreateProcessW(Program.c_str(), Line.data(), nullptr, nullptr, TRUE, Flags, nullptr,
                                        nullptr, &Startup.StartupInfo, &Info);
  const DWORD Code = ::GetLastError();
  if (HaveList) ::DeleteProcThreadAttributeList(Attributes);
  ::CloseHandle(In);
  ::CloseHandle(Out);
  if (!Started) return Fail(Code);
  ::CloseHandle(Info.hThread);
  std::unique_ptr<TProcess> Process(new TProcess(static_cast<int64_t>(Info.dwProcessId)));
  Process->FHandle = reinterpret_cast<std::intptr_t>(Info.hProcess);
  return Process;
}

TProcess::~TProcess() {
  if (FHandle) ::CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}

uint32_t TProcess::ExitCode() {
  if (FEnded) return FExitCode;
  const auto Handle = reinterpret_cast<HANDLE>(FHandle);
  if (::WaitForSingleObject(Handle, 0) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD Code = 0;
  if (!::GetExitCodeProcess(Handle, &Code)) Code = 255;
  // A program may end with 259 itself; it has ended all the same.
  if (Code == STILL_ACTIVE) Code = 255;
  FEnded = true;
  FExitCode = Code;
  return FExitCode;
}

std::string QuoteCommandLine(const std::vector<std::string>& Argv) {
  return Argv.empty() ? std::string() : WideToUtf8(CommandLine(Argv));
}
