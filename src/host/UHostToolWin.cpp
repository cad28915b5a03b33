// kelto-vocatra-host.exe: the host tool over Win32 window messages and
// global atoms, with the command line, request lines, outputs and exit codes
// of the Linux tool (UHostCommandLine.h, UHostProtocol.h). While it runs it
// holds a hidden window of the host's class, by which the recorder knows
// that its host exists.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "UHostCommandLine.h"
#include "UHostProtocol.h"

namespace {

constexpr DWORD PollMs = 50;
// How long a failed request waits to see whether the recorder is gone.
constexpr DWORD RecorderGoneMs = 200;

std::wstring Wide(std::string_view Utf8) {
  const std::u16string U = Utf8ToUtf16(Utf8);
  return std::wstring(U.begin(), U.end());
}

std::string Utf8(std::wstring_view W, bool* Whole = nullptr) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(W.data()), W.size()), Whole);
}

void Out(const std::string& Line) {
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Err(const std::string& Line) {
  const std::string L = "kelto-vocatra-host: " + Line + "\n";
  std::fwrite(L.data(), 1, L.size(), stderr);
  std::fflush(stderr);
}

std::string SystemMessage(DWORD Code) {
  wchar_t* Text = nullptr;
  const DWORD N = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::wstring W = N && Text ? std::wstring(Text, N) : std::wstring();
  if (Text) LocalFree(Text);
  while (!W.empty() && (W.back() == L'\n' || W.back() == L'\r' || W.back() == L' ' || W.back() == L'.'))
    W.pop_back();
  return "error " + std::to_string(Code) + (W.empty() ? "" : " (" + Utf8(W) + ")");
}

std::string HandleText(HWND W) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(W)));
  return Buffer;
}

// ---------------------------------------------------------------- the recorders

struct TRecorder {
  HWND Window = nullptr;
  DWORD Pid = 0;
  std::string Title;
};

std::string Describe(const TRecorder& R) {
  return std::to_string(R.Pid) + '\t' + HandleText(R.Window) + '\t' + R.Title;
}

bool IsRecorderWindow(HWND W) {
  wchar_t Class[64];
  const int N = GetClassNameW(W, Class, 64);
  return N > 0 && Utf8(std::wstring_view(Class, size_t(N))) == RecorderWindowClass;
}

TRecorder Recorder(HWND W) {
  TRecorder R;
  R.Window = W;
  GetWindowThreadProcessId(W, &R.Pid);
  // The title as the system keeps it: no message to a recorder that may be busy.
  wchar_t Title[1024];
  const int N = GetWindowTextW(W, Title, 1024);
  R.Title = Utf8(std::wstring_view(Title, size_t(N > 0 ? N : 0)));
  return R;
}

// The recorders' windows, by process id.
std::vector<TRecorder> Recorders() {
  std::vector<TRecorder> List;
  EnumWindows(
      [](HWND W, LPARAM P) -> BOOL {
        if (IsRecorderWindow(W)) reinterpret_cast<std::vector<TRecorder>*>(P)->push_back(Recorder(W));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&List));
  std::sort(List.begin(), List.end(), [](const TRecorder& A, const TRecorder& B) { return A.Pid < B.Pid; });
  return List;
}

// ---------------------------------------------------------------- the host window

// A hidden top-level window of the host's class, held while the tool talks
// to a recorder.
class THostWindowHold {
public:
  bool Open() {
    const std::wstring Class = Wide(HostWindowClass);
    WNDCLASSEXW C{};
    C.cbSize = sizeof C;
    C.lpfnWndProc = DefWindowProcW;
    C.hInstance = GetModuleHandleW(nullptr);
    C.lpszClassName = Class.c_str();
    if (!RegisterClassExW(&C) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      Err("cannot register the host's window class: " + SystemMessage(GetLastError()));
      return false;
    }
    FWindow = CreateWindowExW(0, Class.c_str(), L"kelto-vocatra-host", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!FWindow) Err("cannot create the host's window: " + SystemMessage(GetLastError()));
    return FWindow != nullptr;
  }
  void Close() {
    if (FWindow) DestroyWindow(FWindow);
    FWindow = nullptr;
  }
  ~THostWindowHold() { Close(); }

private:
  HWND FWindow = nullptr;
};

// ---------------------------------------------------------------- requests

// The name an atom holds, whole, or nothing.
std::optional<std::wstring> AtomName(ATOM Atom) {
  wchar_t Buffer[AtomNameLimit + 2];
  const UINT N = GlobalGetAtomNameW(Atom, Buffer, UINT(AtomNameLimit + 2));
  if (N == 0) return std::nullopt;
  return std::wstring(Buffer, N);
}

// Sends one request and waits for its answer: the result as text, or the
// reason it was refused in Error.
std::optional<std::string> Send(HWND Window, const TParsedRequest& P, int TimeoutMs, std::string& Error) {
  const THostRequest& R = *P.Request;
  const std::string Refused = std::string(R.Word) + " refused: ";
  WPARAM WParam = 0;
  ATOM Atom = 0;
  if (R.Argument == THostArgument::FileName && !P.FileName.empty()) {
    const std::wstring Name = Wide(P.FileName);
    Atom = GlobalAddAtomW(Name.c_str());
    if (!Atom) {
      Error = Refused + "no atom holds the name: " + SystemMessage(GetLastError());
      return std::nullopt;
    }
    // The table knows names regardless of case: a name that is there already
    // in another case comes back in that case, and would record elsewhere.
    if (AtomName(Atom) != Name) {
      GlobalDeleteAtom(Atom);
      Error = Refused + "the atom table holds the name in another case";
      return std::nullopt;
    }
    WParam = Atom;
  }
  if (R.Argument == THostArgument::ShowFlags) {
    WParam = P.Flags;
    // The recorder brings its window to the front: the system lets it when
    // the program in front (us, or whoever runs us) says so.
    DWORD Pid = 0;
    GetWindowThreadProcessId(Window, &Pid);
    AllowSetForegroundWindow(Pid);
  }

  DWORD_PTR Result = 0;
  SetLastError(0);
  if (!SendMessageTimeoutW(Window, R.Number, WParam, 0, SMTO_NORMAL, UINT(TimeoutMs), &Result)) {
    const DWORD Code = GetLastError();
    // A window that is gone never took the atom; one that did not answer in
    // time may take it yet.
    if (Atom && !IsWindow(Window)) GlobalDeleteAtom(Atom);
    Error = Refused + (Code == ERROR_TIMEOUT || Code == 0
                           ? "no answer within " + std::to_string(TimeoutMs / 1000) + " s"
                       : !IsWindow(Window) ? "the recorder's window is gone"
                                           : SystemMessage(Code));
    return std::nullopt;
  }
  switch (R.Result) {
    case THostResult::ResultName: {
      // The answer is an atom of ours to delete.
      const ATOM Answer = static_cast<ATOM>(Result);
      if (!Answer) return std::string();
      const std::optional<std::wstring> Name = AtomName(Answer);
      GlobalDeleteAtom(Answer);
      if (!Name) {
        Error = Refused + "the answer " + std::to_string(Answer) + " is no atom";
        return std::nullopt;
      }
      return Utf8(*Name);
    }
    case THostResult::Version: return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(Result)));
    case THostResult::Zero: return std::to_string(static_cast<uint32_t>(Result));
  }
  return std::string();
}

// ---------------------------------------------------------------- one-shot and list

int OneShot(const THostOptions& O, const TParsedRequest& P) {
  HWND Window = nullptr;
  if (O.Name) {
    // The window handle as list prints it.
    uint32_t Value = 0;
    Window = ParseNumber(*O.Name, Value) ? reinterpret_cast<HWND>(uintptr_t(Value)) : nullptr;
    if (!Window || !IsWindow(Window) || !IsRecorderWindow(Window)) {
      Err("no recorder is named " + *O.Name);
      return HostExitNoRecorder;
    }
  } else {
    std::vector<TRecorder> Found = Recorders();
    std::erase_if(Found, [&](const TRecorder& R) {
      return (O.Pid && R.Pid != *O.Pid) || (O.Title && R.Title != *O.Title);
    });
    if (Found.empty()) {
      Err(O.Pid     ? "no recorder runs as process " + std::to_string(*O.Pid)
          : O.Title ? "no recorder has the title \"" + *O.Title + "\""
                    : std::string("no recorder is running"));
      return HostExitNoRecorder;
    }
    if (Found.size() > 1) {
      Err(std::to_string(Found.size()) + " recorders match; choose one with --pid, --title or --name:");
      for (const TRecorder& R : Found) Err("  " + Describe(R));
      return HostExitSeveral;
    }
    Window = Found.front().Window;
  }

  THostWindowHold Host;
  if (!Host.Open()) return HostExitFailure;
  std::string Error;
  const std::optional<std::string> Result = Send(Window, P, O.TimeoutMs, Error);
  Host.Close();
  if (!Result) {
    Err(Error);
    return HostExitRefused;
  }
  Out(*Result);
  return HostExitOk;
}

int List() {
  const std::vector<TRecorder> Found = Recorders();
  if (Found.empty()) {
    Err("no recorder is running");
    return HostExitNoRecorder;
  }
  for (const TRecorder& R : Found) Out(Describe(R));
  return HostExitOk;
}

// ---------------------------------------------------------------- run

// One argument of a command line as the C runtime of the started program
// reads it back (backslashes double only before a quote).
std::wstring Quoted(const std::wstring& A) {
  if (!A.empty() && A.find_first_of(L" \t\n\v\"") == std::wstring::npos) return A;
  std::wstring Q = L"\"";
  for (size_t I = 0;; ++I) {
    size_t Backslashes = 0;
    while (I < A.size() && A[I] == L'\\') ++I, ++Backslashes;
    if (I == A.size()) {
      Q.append(Backslashes * 2, L'\\');
      break;
    }
    if (A[I] == L'"') {
      Q.append(Backslashes * 2 + 1, L'\\');
    } else {
      Q.append(Backslashes, L'\\');
    }
    Q += A[I];
  }
  return Q + L"\"";
}

std::wstring ModuleDir() {
  std::wstring Path(32768, L'\0');
  const DWORD N = GetModuleFileNameW(nullptr, Path.data(), DWORD(Path.size()));
  Path.resize(N);
  const size_t Slash = Path.find_last_of(L"\\/");
  return Slash == std::wstring::npos ? std::wstring() : Path.substr(0, Slash + 1);
}

// The recorder program: next to this tool, else on PATH.
std::wstring DefaultProgram() {
  const std::wstring Beside = ModuleDir() + L"kelto-vocatra.exe";
  if (GetFileAttributesW(Beside.c_str()) != INVALID_FILE_ATTRIBUTES) return Beside;
  wchar_t Found[32768];
  if (SearchPathW(nullptr, L"kelto-vocatra.exe", nullptr, 32768, Found, nullptr)) return Found;
  return L"kelto-vocatra.exe";
}

// Request lines from standard input, read by a thread of their own so that
// the recorder is watched (and the host window served) while no line comes.
class TLineReader {
public:
  TLineReader() : FEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    // Never joined: at the end the process ends around a read that may wait for ever.
    CloseHandle(CreateThread(nullptr, 0, &TLineReader::Thread, this, 0, nullptr));
  }
  HANDLE Event() const { return FEvent; }
  // The next line, if one is there; Ended once the input is over and read.
  bool Next(std::string& Line, bool& Ended) {
    std::lock_guard Lock(FMutex);
    Ended = false;
    if (!FLines.empty()) {
      Line = std::move(FLines.front());
      FLines.pop_front();
      return true;
    }
    Ended = FEnded;
    return false;
  }

private:
  static DWORD WINAPI Thread(void* Self) {
    static_cast<TLineReader*>(Self)->Read();
    return 0;
  }
  void Read() {
    const HANDLE In = GetStdHandle(STD_INPUT_HANDLE);
    THostLineSplitter Splitter;
    char Buffer[65536];
    DWORD N = 0;
    while (In && In != INVALID_HANDLE_VALUE && ReadFile(In, Buffer, sizeof Buffer, &N, nullptr) && N > 0) {
      Splitter.Append(Buffer, N);
      std::lock_guard Lock(FMutex);
      for (std::string Line; Splitter.Next(Line);) FLines.push_back(std::move(Line));
      SetEvent(FEvent);
    }
    std::lock_guard Lock(FMutex);
    if (std::optional<std::string> Rest = Splitter.Rest()) FLines.push_back(std::move(*Rest));
    FEnded = true;
    SetEvent(FEvent);
  }

  HANDLE FEvent;
  std::mutex FMutex;
  std::deque<std::string> FLines;
  bool FEnded = false;
};

enum class TEnd { Input, Quit, Recorder };

class TRunSession {
public:
  TRunSession(HWND Window, HANDLE Process, const THostOptions& O) : FWindow(Window), FProcess(Process), FOptions(O) {}

  TEnd Exec() {
    TLineReader Reader;
    const HANDLE Waits[] = {FProcess, Reader.Event()};
    while (!FEnded) {
      const DWORD W = MsgWaitForMultipleObjects(2, Waits, FALSE, INFINITE, QS_ALLINPUT);
      if (W == WAIT_OBJECT_0) {
        Finish(TEnd::Recorder);
      } else if (W == WAIT_OBJECT_0 + 1) {
        std::string Line;
        bool Ended = false;
        while (!FEnded && Reader.Next(Line, Ended)) Serve(Line);
        if (!FEnded && Ended) Finish(TEnd::Input);
      } else {
        MSG M;
        while (PeekMessageW(&M, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&M);
          DispatchMessageW(&M);
        }
      }
    }
    return FEnd;
  }
  int Exit() const { return FExit; }

private:
  void Finish(TEnd End) {
    if (FEnded) return;
    FEnded = true;
    FEnd = End;
  }

  void Serve(const std::string& Line) {
    const THostLineServed S =
        ServeHostLine(Line, ++FLineNumber, true, [this](const TParsedRequest& P, std::string& Error) {
          return Send(FWindow, P, FOptions.TimeoutMs, Error);
        });
    if (S.Skipped) return;
    if (!S.Error.empty()) Err(S.Error);
    Out(S.Output);
    if (S.Exit != HostExitOk) FExit = S.Exit;
    // A recorder that has died fails every request: seen here, it ends the reading.
    if (S.SendFailed && WaitForSingleObject(FProcess, RecorderGoneMs) == WAIT_OBJECT_0) Finish(TEnd::Recorder);
    if (S.Quit) Finish(TEnd::Quit);
  }

  HWND FWindow;
  HANDLE FProcess;
  const THostOptions& FOptions;
  int FLineNumber = 0;
  int FExit = HostExitOk;
  bool FEnded = false;
  TEnd FEnd = TEnd::Input;
};

bool SendOwn(HWND Window, const char* Word, int TimeoutMs, std::string& Error) {
  TParsedRequest P;
  P.Request = FindHostRequestByWord(Word);
  return Send(Window, P, TimeoutMs, Error).has_value();
}

std::string HowItEnded(HANDLE Process) {
  DWORD Code = 0;
  GetExitCodeProcess(Process, &Code);
  return "ended with exit code " + std::to_string(Code);
}

int Run(const THostOptions& O, const std::vector<std::string>& RecorderArgs) {
  // The host window comes first: the recorder's first look for a host must
  // find one.
  THostWindowHold Host;
  if (!Host.Open()) return HostExitFailure;

  const std::wstring Program = O.Program ? Wide(*O.Program) : DefaultProgram();
  std::wstring CommandLine = Quoted(Program);
  for (const std::string& A : RecorderArgs) CommandLine += L" " + Quoted(Wide(A));

  // Our standard output carries the results alone; the recorder's errors go
  // where ours go. Only those handles reach it: a pipe of ours that it held
  // would keep our reader from seeing our end.
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE Null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit,
                                  OPEN_EXISTING, 0, nullptr);
  HANDLE ErrorOut = nullptr;
  const HANDLE OurError = GetStdHandle(STD_ERROR_HANDLE);
  if (OurError && OurError != INVALID_HANDLE_VALUE)
    DuplicateHandle(GetCurrentProcess(), OurError, GetCurrentProcess(), &ErrorOut, 0, TRUE, DUPLICATE_SAME_ACCESS);
  for (const DWORD Std : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE})
    if (const HANDLE H = GetStdHandle(Std); H && H != INVALID_HANDLE_VALUE)
      SetHandleInformation(H, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW Start{};
  Start.cb = sizeof Start;
  Start.dwFlags = STARTF_USESTDHANDLES;
  Start.hStdInput = Null;
  Start.hStdOutput = Null;
  Start.hStdError = ErrorOut ? ErrorOut : Null;
  PROCESS_INFORMATION Info{};
  std::wstring Mutable = CommandLine;
  const BOOL Started = CreateProcessW(Program.c_str(), Mutable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &Start, &Info);
  const DWORD StartError = GetLastError();
  if (Null != INVALID_HANDLE_VALUE) CloseHandle(Null);
  if (ErrorOut) CloseHandle(ErrorOut);
  if (!Started) {
    Err("cannot start " + Utf8(Program) + ": " + SystemMessage(StartError));
    return HostExitNoRecorder;
  }
  CloseHandle(Info.hThread);
  const HANDLE Process = Info.hProcess;
  const std::string Who = "the recorder (process " + std::to_string(Info.dwProcessId) + ")";

  HWND Window = nullptr;
  const ULONGLONG Deadline = GetTickCount64() + HostAppearSeconds * 1000ULL;
  while (!Window) {
    for (const TRecorder& R : Recorders())
      if (R.Pid == Info.dwProcessId) Window = R.Window;
    if (Window) break;
    if (WaitForSingleObject(Process, PollMs) == WAIT_OBJECT_0) {
      Err("the recorder " + HowItEnded(Process) + " before its window appeared");
      return HostExitNoRecorder;
    }
    if (GetTickCount64() > Deadline) {
      Err(Who + " did not show its window within " + std::to_string(HostAppearSeconds) + " s");
      return HostExitNoRecorder;
    }
  }

  TRunSession Session(Window, Process, O);
  const TEnd End = Session.Exec();
  int Exit = Session.Exit();
  if (End == TEnd::Input) {
    // The input is all there is: the recorder stops (one file per endpoint)
    // and quits. Left to its host watch it would record on for as long as
    // any other host runs.
    std::string Error;
    if (!SendOwn(Window, "stop", O.TimeoutMs, Error) || !SendOwn(Window, "quit", O.TimeoutMs, Error))
      Err("at the end of input: " + Error + "; the recorder ends by itself once no host runs");
  }

  // Without a host the recorder ends by itself (within its 10 s host watch).
  Host.Close();
  if (WaitForSingleObject(Process, DWORD(O.TimeoutMs)) != WAIT_OBJECT_0) {
    Err(Who + " is still running");
    return HostExitFailure;
  }
  DWORD Code = 0;
  GetExitCodeProcess(Process, &Code);
  if (Code != 0) {
    Err(Who + " " + HowItEnded(Process));
    Exit = HostExitRecorderFailed;
  } else if (End == TEnd::Recorder) {
    Err(Who + " ended before the input did; the rest of the input is not read");
  }
  CloseHandle(Process);
  return Exit;
}

const char* Usage() {
  return "Usage:\n"
         "  kelto-vocatra-host [--timeout SECONDS] run [--program PATH] [--] ARG [MORE...]\n"
         "  kelto-vocatra-host [--timeout SECONDS] [--pid PID | --title TITLE | --name WINDOW] REQUEST [ARGUMENT]\n"
         "  kelto-vocatra-host list\n"
         "  kelto-vocatra-host --help | --version\n"
         "\n"
         "The host program of Kelto Vocatra, for scripts and people, over window\n"
         "messages: it holds a hidden window of class DezavizazAzezIdiv while it runs,\n"
         "and sends WM_USER+N to the recorder's window (class TfrmMain), file names in\n"
         "global atoms.\n"
         "\n"
         "run      starts the recorder in command-line mode with ARG (shown in its title\n"
         "         as \"Kelto Vocatra [ARG]\"). Reads requests from standard input, one\n"
         "         per line, and prints one line per request: its result, or an empty\n"
         "         line when it failed (the reason goes to standard error). Blank lines\n"
         "         and lines starting with # are skipped. At the end of input the tool\n"
         "         sends stop (a running recording is left as one WAV file per\n"
         "         endpoint) and quit itself, printing nothing for them; after quit, or\n"
         "         at the end of input, it closes its host window and waits for the\n"
         "         recorder to end. Should those two requests fail, the recorder ends by\n"
         "         itself within 10 seconds once no host runs, finishing the files of a\n"
         "         running recording. When the recorder is gone the reading stops at\n"
         "         once; a recorder ending with a non-zero code is reported (exit code 7).\n"
         "         --program  the recorder to start (default: kelto-vocatra.exe beside\n"
         "                    this tool, else the one on PATH)\n"
         "list     prints the running recorders, one per line: process id, window\n"
         "         handle and window title, separated by tabs.\n"
         "REQUEST  sends one request to a running recorder and prints its result. Without\n"
         "         --pid, --title or --name (a window handle as list prints it), exactly\n"
         "         one recorder must be running. The tool holds its host window for the\n"
         "         call.\n"
         "\n"
         "Requests (a word or its message number, such as 0x0401):\n"
         "  start FILE      0x0401  record into FILE (names without a drive go below the\n"
         "                          records folder; \".wav\" is added); prints 0\n"
         "  stop            0x0402  stop; prints the result name: the first file, then\n"
         "                          \":_N\" per further file (D:\\r\\talk_1.wav:_2)\n"
         "  quit            0x0403  end the recorder (a running recording is merged); 0\n"
         "  show [buttons]  0x0404  show the window on top; \"buttons\" (or flags 1) shows\n"
         "                          the record and play buttons; prints 0\n"
         "  hide            0x0405  hide the window; prints 0\n"
         "  version         0x0406  prints the version (202 for 2.2)\n"
         "  abort           0x040A  stop, show \"Есть ошибки\", rebuild the devices; 0\n"
         "  refresh         0x040B  bring the controls up to date; prints 0\n"
         "In run, the file name of start is the rest of the line after the blanks that\n"
         "follow the word. A file name travels in a global atom, which holds at most\n"
         "254 characters: a longer one is refused, as is a line that is not UTF-8 text\n"
         "or holds a NUL byte (the name would reach the recorder changed), and a name\n"
         "the atom table already holds in another case.\n"
         "\n"
         "Options:\n"
         "  --timeout SECONDS  how long one request may take (default 600)\n"
         "\n"
         "Exit codes: 0 done; 1 the host window could not be made or the recorder would\n"
         "not end; 2 bad command line or request line; 4 no recorder found (or the\n"
         "started one never showed its window); 5 several recorders match; 6 a request\n"
         "was refused or not answered; 7 (run) the recorder ended with a non-zero exit\n"
         "code. Otherwise, in run, the code of the last failed request line.\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Results and reasons are UTF-8 lines ending in LF, as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Every argument as it was given, or none: one that is not text (a lone
  // surrogate) would reach the recorder changed.
  std::vector<std::string> Args;
  for (int I = 1; I < argc; ++I) {
    bool Whole = true;
    Args.push_back(Utf8(argv[I], &Whole));
    if (!Whole) {
      Err("argument " + std::to_string(I) + " is not UTF-16 text");
      return HostExitUsage;
    }
  }
  THostCommandLine C;
  std::string Error;
  if (!ParseHostCommandLine(Args, C, Error, true)) {
    Err(Error);
    Err("see kelto-vocatra-host --help");
    return HostExitUsage;
  }
  switch (C.Command) {
    case THostCommand::Help: std::fputs(Usage(), stdout); return HostExitOk;
    case THostCommand::Version: Out(std::string("kelto-vocatra-host ") + VOCATRA_FILE_VERSION); return HostExitOk;
    case THostCommand::Run: return Run(C.Options, C.RecorderArgs);
    case THostCommand::List: return List();
    case THostCommand::Request: return OneShot(C.Options, C.Request);
  }
  return HostExitUsage;
}
