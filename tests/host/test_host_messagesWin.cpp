// The host protocol of window messages and atoms between processes, under
// Wine: the real kelto-vocatra-host.exe drives host-test-recorder.exe (the
// recorder's host window, THostWindow, with a handler that writes down what
// it was asked), and this test reads the tool's answers and the recorder's
// record of the requests.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UHostProtocol.h"

namespace {

namespace fs = std::filesystem;

std::wstring Wide(std::string_view Utf8) {
  const std::u16string U = Utf8ToUtf16(Utf8);
  return std::wstring(U.begin(), U.end());
}

std::string Utf8(std::wstring_view W) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(W.data()), W.size()));
}

// A path of the build (a Linux path when built there) as Wine's Windows
// programs name it.
std::string WindowsPath(std::string P) {
  if (!P.empty() && P.front() == '/') P = "Z:" + P;
  for (char& C : P)
    if (C == '/') C = '\\';
  return P;
}

const std::string HostTool = WindowsPath(VOCATRA_HOST_TOOL);
const std::string TestRecorder = WindowsPath(VOCATRA_TEST_RECORDER);

std::wstring Quoted(const std::string& A) { return L"\"" + Wide(A) + L"\""; }

// A program with its standard input and output piped to us and its errors
// in a file.
class TProcess {
public:
  TProcess(const std::vector<std::string>& Argv, const fs::path& ErrorFile) {
    SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
    HANDLE InRead = nullptr, OutWrite = nullptr;
    CreatePipe(&InRead, &FIn, &Inherit, 0);
    CreatePipe(&FOut, &OutWrite, &Inherit, 0);
    SetHandleInformation(FIn, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(FOut, HANDLE_FLAG_INHERIT, 0);
    const HANDLE Errors = CreateFileW(ErrorFile.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &Inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring Line;
    for (const std::string& A : Argv) Line += (Line.empty() ? L"" : L" ") + Quoted(A);
    STARTUPINFOW S{};
    S.cb = sizeof S;
    S.dwFlags = STARTF_USESTDHANDLES;
    S.hStdInput = InRead;
    S.hStdOutput = OutWrite;
    S.hStdError = Errors;
    PROCESS_INFORMATION Info{};
    if (CreateProcessW(nullptr, Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &S, &Info)) {
      CloseHandle(Info.hThread);
      FProcess = Info.hProcess;
      FPid = Info.dwProcessId;
    }
    CloseHandle(InRead);
    CloseHandle(OutWrite);
    CloseHandle(Errors);
  }
  ~TProcess() {
    if (FProcess && WaitForSingleObject(FProcess, 0) == WAIT_TIMEOUT) TerminateProcess(FProcess, 99);
    for (HANDLE H : {FProcess, FIn, FOut})
      if (H) CloseHandle(H);
  }
  bool Started() const { return FProcess != nullptr; }
  DWORD Pid() const { return FPid; }

  void Write(const std::string& Text) {
    DWORD Done = 0;
    WriteFile(FIn, Text.data(), DWORD(Text.size()), &Done, nullptr);
  }
  void CloseInput() {
    CloseHandle(FIn);
    FIn = nullptr;
  }
  // The next line of output, without its LF; "<none>" when none comes in
  // 60 s or the output ends first.
  std::string ReadLine() {
    const ULONGLONG Deadline = GetTickCount64() + 60000;
    for (;;) {
      if (const size_t End = FPending.find('\n'); End != std::string::npos) {
        std::string Line = FPending.substr(0, End);
        FPending.erase(0, End + 1);
        return Line;
      }
      DWORD Available = 0;
      if (!PeekNamedPipe(FOut, nullptr, 0, nullptr, &Available, nullptr)) return "<none>";
      if (Available == 0) {
        if (GetTickCount64() > Deadline) return "<none>";
        Sleep(10);
        continue;
      }
      char Buffer[4096];
      DWORD N = 0;
      if (!ReadFile(FOut, Buffer, sizeof Buffer, &N, nullptr) || N == 0) return "<none>";
      FPending.append(Buffer, N);
    }
  }
  std::string Ask(const std::string& Line) {
    Write(Line + "\n");
    return ReadLine();
  }
  // All the rest of the output (the process must end).
  std::string Rest() {
    std::string All = std::exchange(FPending, std::string());
    char Buffer[4096];
    DWORD N = 0;
    while (ReadFile(FOut, Buffer, sizeof Buffer, &N, nullptr) && N > 0) All.append(Buffer, N);
    return All;
  }
  // The exit code, or -1 when it is still running after Ms.
  long Wait(DWORD Ms) {
    if (WaitForSingleObject(FProcess, Ms) != WAIT_OBJECT_0) return -1;
    DWORD Code = 0;
    GetExitCodeProcess(FProcess, &Code);
    return long(Code);
  }
  void Kill() { TerminateProcess(FProcess, 9); }

private:
  HANDLE FProcess = nullptr, FIn = nullptr, FOut = nullptr;
  DWORD FPid = 0;
  std::string FPending;
};

std::string ReadText(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) Out.push_back(L);
  return Out;
}

bool Exists(const std::string& Utf8Name) { return GetFileAttributesW(Wide(Utf8Name).c_str()) != INVALID_FILE_ATTRIBUTES; }

// A name of Units UTF-16 units: Prefix, then Cyrillic letters in folders of
// 50 (a file system takes no longer part), then Tail; its folders made.
std::string NameOfLength(const std::string& Prefix, size_t Units, const std::string& Tail = "") {
  std::string Name = Prefix;
  const std::string Letters[] = {"в", "с", "т", "р", "е", "ч", "а"};
  for (size_t I = 0; Utf16Length(Name) + Utf16Length(Tail) < Units; ++I) {
    const bool Folder = I % 51 == 50 && Utf16Length(Name) + Utf16Length(Tail) + 1 < Units;
    if (Folder) fs::create_directories(fs::path(Wide(Name)));
    Name += Folder ? std::string("\\") : Letters[I % 7];
  }
  return Name + Tail;
}

class HostMessages : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    // A folder of its own: each case may run in a process of its own, and
    // Wine gives a later process the same id.
    for (unsigned Serial = GetTickCount();; ++Serial) {
      Dir = fs::path(Temp) / (L"vocatra-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(Serial));
      if (CreateDirectoryW(Dir.wstring().c_str(), nullptr)) break;
      ASSERT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    }
    DirText = Utf8(Dir.wstring()) + "\\";
    Log = Dir / L"recorder.log";
    SetEnvironmentVariableW(L"VOCATRA_TEST_RECORDER_LOG", Log.wstring().c_str());
  }
  void TearDown() override {
    // The long names' folders are deeper than MAX_PATH: the long form of the path.
    // A process that has ended may hold its files a while longer under Wine
    // (a sharing violation): what is left stays in the build's Wine prefix.
    std::error_code Ec;
    for (int Try = 0; Try < 50; ++Try, Sleep(100)) {
      fs::remove_all(fs::path(L"\\\\?\\" + Dir.wstring()), Ec);
      if (!Ec) break;
    }
  }

  // "kelto-vocatra-host run --program <recorder> <Arg>".
  // The recorder's argument: a name of this case's own, so that other
  // recorders (of other suites) are not taken for ours.
  std::string Job() const { return "job-" + Utf8(Dir.filename().wstring()); }
  std::wstring Title() const { return Wide(RecorderTitle(Job())); }
  HWND FindRecorder() const { return FindWindowW(Wide(RecorderWindowClass).c_str(), Title().c_str()); }

  std::unique_ptr<TProcess> Run() {
    auto P = std::make_unique<TProcess>(std::vector<std::string>{HostTool, "run", "--program", TestRecorder, Job()},
                                        Dir / L"host.log");
    EXPECT_TRUE(P->Started());
    // The first answer shows that the recorder serves.
    EXPECT_EQ(P->Ask("version"), "202") << Said();
    return P;
  }

  // The tool once with Args: its exit code, its output in Output.
  long Tool(const std::vector<std::string>& Args, std::string& Output) {
    std::vector<std::string> Argv{HostTool};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    TProcess P(Argv, Dir / L"tool.log");
    EXPECT_TRUE(P.Started());
    P.CloseInput();
    const long Code = P.Wait(60000);
    Output = P.Rest();
    return Code;
  }

  std::vector<std::string> Asked() { return Lines(ReadText(Log)); }
  std::string Said() { return ReadText(Dir / L"host.log"); }

  fs::path Dir, Log;
  std::string DirText;  // with a trailing backslash
};

// The typical exchange: version, show with the buttons, a start into a
// 50-character Cyrillic name, a stop that returns it (twice: the result name
// stays), hide, quit. The recorder is found by its title and served from a
// second tool process too.
TEST_F(HostMessages, TheTypicalExchange) {
  auto Host = Run();
  EXPECT_EQ(Host->Ask("show buttons"), "0");

  std::string Output;
  ASSERT_EQ(Tool({"list"}, Output), 0) << Output;
  const HWND Recorder = FindRecorder();
  ASSERT_NE(Recorder, nullptr);
  DWORD Pid = 0;
  GetWindowThreadProcessId(Recorder, &Pid);
  char Handle[32];
  std::snprintf(Handle, sizeof Handle, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Recorder)));
  const std::string Mine = std::to_string(Pid) + "\t" + Handle + "\t" + RecorderTitle(Job());
  const std::vector<std::string> Listed = Lines(Output);
  EXPECT_NE(std::find(Listed.begin(), Listed.end(), Mine), Listed.end()) << Mine << " in\n" << Output;
  EXPECT_EQ(Tool({"--title", RecorderTitle(Job()), "0x0406"}, Output), 0);
  EXPECT_EQ(Output, "202\n");
  EXPECT_EQ(Tool({"--name", Handle, "version"}, Output), 0);
  EXPECT_EQ(Output, "202\n");
  EXPECT_EQ(Tool({"--title", RecorderTitle(Job() + "-other"), "version"}, Output), 4);

  const std::string Name = NameOfLength(DirText, Utf16Length(DirText) + 50);
  ASSERT_EQ(Utf16Length(Name) - Utf16Length(DirText), 50u);
  EXPECT_EQ(Host->Ask("start " + Name), "0");
  EXPECT_EQ(Host->Ask("stop"), Name);
  EXPECT_EQ(Host->Ask("stop"), Name);
  EXPECT_TRUE(Exists(Name)) << Name;
  EXPECT_EQ(Host->Ask("hide"), "0");
  EXPECT_EQ(Host->Ask("quit"), "0");
  EXPECT_EQ(Host->Wait(60000), 0) << Said();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"open", "version", "show 1", "version", "version", "start " + Name, "stop", "stop",
                                               "hide", "quit", "end"}));
}

// Names at the atom's limit of 254 UTF-16 units pass whole; longer ones are
// refused by the tool (an empty answer, the reason, exit code 2) and never
// reach the recorder. A character above U+FFFF counts two.
TEST_F(HostMessages, NamesAtTheAtomsLimitPassWholeLongerOnesAreRefused) {
  struct TCase {
    std::string Name;
    bool Passes;
  };
  const std::vector<TCase> Cases{
      {NameOfLength(DirText, 254), true},
      {NameOfLength(DirText, 255), false},
      {NameOfLength(DirText, 254, "😀"), true},
      {NameOfLength(DirText, 255, "😀"), false},
  };
  auto Host = Run();
  for (const TCase& C : Cases) {
    if (C.Passes) {
      EXPECT_EQ(Host->Ask("start " + C.Name), "0");
      EXPECT_EQ(Host->Ask("stop"), C.Name);
      EXPECT_TRUE(Exists(C.Name));
    } else {
      EXPECT_EQ(Host->Ask("start " + C.Name), "");
    }
  }
  EXPECT_EQ(Host->Ask("quit"), "0");
  EXPECT_EQ(Host->Wait(60000), 2) << Said();
  EXPECT_NE(Said().find("line 4: the line is not text the recorder can take whole: the name is 255 characters "
                        "long, an atom carries 254"),
            std::string::npos)
      << Said();
  const std::string Seen = ReadText(Log);
  for (const TCase& C : Cases) EXPECT_EQ(Seen.find(C.Name + "\n") != std::string::npos, C.Passes) << Seen;

  // The one-shot form refuses it before looking for a recorder.
  std::string Output;
  EXPECT_EQ(Tool({"start", Cases[1].Name}, Output), 2);
}

// The messages carry no sender: a process without a host window is served
// as the host is. A start's atom is deleted once read, also when its name
// (255 characters, longer than the recorder reads) is refused; a stop's
// atom is the receiver's to delete.
TEST_F(HostMessages, ARequestFromAnotherProcessIsServedAsAnyOther) {
  auto Host = Run();
  const HWND Recorder = FindRecorder();
  ASSERT_NE(Recorder, nullptr);
  ASSERT_EQ(FindWindowW(Wide(HostWindowClass).c_str(), nullptr) != nullptr, true);  // the tool's

  DWORD_PTR Result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(Recorder, 0x0406, 0, 0, SMTO_NORMAL, 30000, &Result));
  EXPECT_EQ(Result, 202u);

  const std::string Name = DirText + "чужой.wav";
  const ATOM Atom = GlobalAddAtomW(Wide(Name).c_str());
  ASSERT_NE(Atom, 0);
  ASSERT_TRUE(SendMessageTimeoutW(Recorder, 0x0401, Atom, 0, SMTO_NORMAL, 30000, &Result));
  EXPECT_EQ(Result, 0u);
  wchar_t Buffer[300];
  EXPECT_EQ(GlobalGetAtomNameW(Atom, Buffer, 300), 0u) << "the start's atom is left";

  ASSERT_TRUE(SendMessageTimeoutW(Recorder, 0x0402, 0, 0, SMTO_NORMAL, 30000, &Result));
  const ATOM Answer = ATOM(Result);
  ASSERT_NE(Answer, 0);
  const UINT Length = GlobalGetAtomNameW(Answer, Buffer, 300);
  EXPECT_EQ(Utf8(std::wstring_view(Buffer, Length)), Name);
  EXPECT_EQ(GlobalDeleteAtom(Answer), 0) << "the stop's atom had more than our reference";
  EXPECT_TRUE(Exists(Name));

  const std::wstring TooLong = Wide(NameOfLength(DirText, 255));
  const ATOM Long = GlobalAddAtomW(TooLong.c_str());
  ASSERT_NE(Long, 0);
  ASSERT_TRUE(SendMessageTimeoutW(Recorder, 0x0401, Long, 0, SMTO_NORMAL, 30000, &Result));
  EXPECT_EQ(GlobalGetAtomNameW(Long, Buffer, 300), 0u) << "the refused start's atom is left";
  // An atom that names nothing is the empty name.
  ASSERT_TRUE(SendMessageTimeoutW(Recorder, 0x0401, 0xC123, 0, SMTO_NORMAL, 30000, &Result));

  EXPECT_EQ(Host->Ask("quit"), "0");
  EXPECT_EQ(Host->Wait(60000), 0) << Said();
  const std::vector<std::string> Seen = Asked();
  ASSERT_EQ(Seen.size(), 10u) << ReadText(Log);
  EXPECT_EQ(Seen[2], "version");
  EXPECT_EQ(Seen[3], "start " + Name);
  EXPECT_EQ(Seen[4], "stop");
  EXPECT_EQ(Seen[5].rfind("refused 0x0401 ", 0), 0u) << Seen[5];
  EXPECT_EQ(Seen[6], "start ");
  EXPECT_EQ(Seen[8], "quit");
}

// The host tool killed: its window is gone with it, and the recorder's watch
// ends the recorder at its next look (every 10 s).
TEST_F(HostMessages, TheRecorderEndsOnceTheHostsWindowIsGone) {
  auto Host = Run();
  const HWND Recorder = FindRecorder();
  ASSERT_NE(Recorder, nullptr);
  DWORD Pid = 0;
  GetWindowThreadProcessId(Recorder, &Pid);
  const HANDLE Process = OpenProcess(SYNCHRONIZE, FALSE, Pid);
  ASSERT_NE(Process, nullptr);
  EXPECT_EQ(WaitForSingleObject(Process, 500), DWORD(WAIT_TIMEOUT)) << "the recorder ended with its host there";

  Host->Kill();
  ASSERT_EQ(Host->Wait(10000), 9);
  const ULONGLONG Killed = GetTickCount64();
  // One tick of the watch, with room for a loaded machine.
  const bool Ended = WaitForSingleObject(Process, HostWatchMs + 10000) == WAIT_OBJECT_0;
  const ULONGLONG Took = GetTickCount64() - Killed;
  CloseHandle(Process);
  ASSERT_TRUE(Ended) << ReadText(Log);
  std::printf("the recorder ended %llu ms after its host\n", Took);
  const std::vector<std::string> Seen = Asked();
  ASSERT_GE(Seen.size(), 2u);
  EXPECT_EQ(Seen[Seen.size() - 2], "host gone");
  EXPECT_EQ(Seen.back(), "end");
}

// What the tool says when it cannot do what it was asked.
TEST_F(HostMessages, TheToolSaysWhatWentWrong) {
  std::string Output;
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {}, {"record"}, {"stop", "now"}, {"--pid", "x", "stop"}, {"run"}, {"--title", "a", "list"}})
    EXPECT_EQ(Tool(Args, Output), 2) << (Args.empty() ? "" : Args[0]);
  EXPECT_EQ(Tool({"--help"}, Output), 0);
  EXPECT_NE(Output.find("Usage:"), std::string::npos);
  EXPECT_EQ(Tool({"list"}, Output), 4);
  EXPECT_EQ(Tool({"version"}, Output), 4);
  EXPECT_NE(ReadText(Dir / L"tool.log").find("no recorder is running"), std::string::npos);
  EXPECT_EQ(Tool({"run", "--program", DirText + "nothing.exe", "job"}, Output), 4);
  EXPECT_NE(ReadText(Dir / L"tool.log").find("cannot start"), std::string::npos);

  // A recorder that ends by itself before the input does.
  auto Host = Run();
  std::string Error;
  const HWND Recorder = FindRecorder();
  ASSERT_NE(Recorder, nullptr);
  // A close while the host runs leaves it running; the quit ends it.
  PostMessageW(Recorder, WM_CLOSE, 0, 0);
  EXPECT_EQ(Host->Ask("refresh"), "0");
  EXPECT_EQ(Host->Ask("quit"), "0");
  EXPECT_EQ(Host->Wait(60000), 0) << Said();
  const std::vector<std::string> Seen = Asked();
  ASSERT_GE(Seen.size(), 4u);
  EXPECT_EQ(Seen[2], "close");
  EXPECT_EQ(Seen[3], "refresh");
}

}  // namespace
