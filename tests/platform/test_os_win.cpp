// The os layer over Win32: Cyrillic names as the system stores them, the lock
// against a second open and another process, positioned I/O, which names
// reach one file, the program search with PATHEXT, the program's folders, the
// clock and the threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "Utf8.h"
#include "os/UFile.h"
#include "os/UFileSystem.h"
#include "os/USystem.h"
#include "process/UProcess.h"

namespace {

// The names in Folder as the file system holds them.
std::vector<std::wstring> Listing(const std::string& Folder) {
  std::vector<std::wstring> Names;
  WIN32_FIND_DATAW Data;
  HANDLE Find = ::FindFirstFileW((Utf8ToWide(Folder) + L"*").c_str(), &Data);
  if (Find == INVALID_HANDLE_VALUE) return Names;
  do {
    const std::wstring Name = Data.cFileName;
    if (Name != L"." && Name != L"..") Names.push_back(Name);
  } while (::FindNextFileW(Find, &Data));
  ::FindClose(Find);
  return Names;
}

// Sets an environment variable for the life of the object.
class TEnvOverride {
public:
  TEnvOverride(const std::string& Name, const std::string& Value) : FName(Name), FOld(os::EnvironmentVariable(Name)) {
    FHad = !FOld.empty();
    ::SetEnvironmentVariableW(Utf8ToWide(Name).c_str(), Utf8ToWide(Value).c_str());
  }
  ~TEnvOverride() {
    ::SetEnvironmentVariableW(Utf8ToWide(FName).c_str(), FHad ? Utf8ToWide(FOld).c_str() : nullptr);
  }

private:
  std::string FName, FOld;
  bool FHad = false;
};

std::string ChildProgram() { return os::ProgramFolder() + "/platform_tool_win_child.exe"; }

}  // namespace

TEST(OsFileWin, CyrillicNamesAreStoredAsTheyAre) {
  TTempDir Dir;
  const std::string Folder = Dir / "Записи за март/вложенная папка/";
  ASSERT_TRUE(os::CreateDirectories(Folder));
  const std::string Name = Folder + "запись №1 (Ёж).wav";
  os::TFile F;
  ASSERT_TRUE(F.Create(Name)) << os::LastErrorText();
  ASSERT_TRUE(F.Write("RIFF", 4));
  F.Close();

  EXPECT_EQ(Listing(Dir / "Записи за март/"), std::vector<std::wstring>{L"вложенная папка"});
  EXPECT_EQ(Listing(Folder), std::vector<std::wstring>{L"запись №1 (Ёж).wav"});
  EXPECT_TRUE(os::IsRegularFile(Name));
  EXPECT_TRUE(os::EntryExists(Name));
  EXPECT_FALSE(os::IsRegularFile(Dir / "Записи за март"));
  EXPECT_TRUE(os::EntryExists(Dir / "Записи за март"));
  EXPECT_TRUE(os::SyncFile(Name)) << os::LastErrorText();
  EXPECT_EQ(ReadFileText(Name), "RIFF");

  ASSERT_TRUE(F.OpenRead(Name));
  char Buf[4];
  EXPECT_EQ(F.ReadAt(0, Buf, 4), 4);
  EXPECT_EQ(F.Size(), 4);
  F.Close();

  std::FILE* Stream = os::CreateUnbufferedStream(Folder + "поток.raw");
  ASSERT_TRUE(Stream);
  EXPECT_TRUE(os::StreamIsRegularFile(Stream));
  EXPECT_EQ(std::fwrite("abc", 1, 3, Stream), 3u);  // unbuffered: on the disk at once
  EXPECT_EQ(ReadFileText(Folder + "поток.raw"), "abc");
  std::fclose(Stream);

  EXPECT_TRUE(os::RemoveFile(Name));
  EXPECT_FALSE(os::EntryExists(Name));
  EXPECT_FALSE(os::RemoveFile(Name));
  EXPECT_FALSE(os::LastErrorText().empty());
}

TEST(OsFileWin, StreamOnADeviceIsNoRegularFile) {
  std::FILE* Nul = ::_wfopen(L"NUL", L"wb");
  ASSERT_TRUE(Nul);
  EXPECT_FALSE(os::StreamIsRegularFile(Nul));
  std::fclose(Nul);
  EXPECT_FALSE(os::StreamIsRegularFile(nullptr));
}

TEST(OsFileWin, ExclusiveLockAgainstASecondOpenAndAnotherProcess) {
  TTempDir Dir;
  const std::string Held = Dir / "Журнал.Log";
  {
    os::TFile First, Second;
    ASSERT_TRUE(First.OpenOrCreate(Held));
    ASSERT_TRUE(First.Write("line\r\n", 6));
    ASSERT_TRUE(Second.OpenOrCreate(Held));
    ASSERT_TRUE(First.TryLockExclusive()) << os::LastErrorText();
    EXPECT_FALSE(Second.TryLockExclusive());  // the same process, a second open
    EXPECT_FALSE(os::LastErrorText().empty());
    // The lock keeps a second writer out, not the readers of the log.
    EXPECT_EQ(ReadFileText(Held), "line\r\n");
    char Buf[6];
    EXPECT_EQ(Second.ReadAt(0, Buf, 6), 6);
    First.Close();
    EXPECT_TRUE(Second.TryLockExclusive());
  }
  // Another process holds it: refused here until that process ends.
  auto Child = TProcess::Start({ChildProgram(), "lock", Held, Dir / "ready"});
  ASSERT_TRUE(Child);
  for (int I = 0; I < 1000 && !os::EntryExists(Dir / "ready"); ++I) {
    ASSERT_EQ(Child->ExitCode(), STILL_ACTIVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(os::EntryExists(Dir / "ready"));
  os::TFile Mine;
  ASSERT_TRUE(Mine.OpenOrCreate(Held));
  EXPECT_FALSE(Mine.TryLockExclusive());
  HANDLE Process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(Child->Pid()));
  ASSERT_TRUE(Process);
  ::TerminateProcess(Process, 1);
  ::WaitForSingleObject(Process, 10000);
  ::CloseHandle(Process);
  EXPECT_TRUE(Mine.TryLockExclusive()) << os::LastErrorText();
}

TEST(OsFileWin, PositionedIoAroundTheEnd) {
  TTempDir Dir;
  os::TFile F;
  ASSERT_TRUE(F.Create(Dir / "short"));
  ASSERT_TRUE(F.WriteAt(0, "abcdef", 6));
  char Buf[8] = {};
  EXPECT_EQ(F.ReadAt(4, Buf, sizeof Buf), 2);  // cut short by the end
  EXPECT_EQ(std::string(Buf, 2), "ef");
  EXPECT_EQ(F.ReadAt(6, Buf, sizeof Buf), 0);
  EXPECT_EQ(F.ReadAt(100, Buf, sizeof Buf), 0);

  ASSERT_TRUE(F.WriteAt(8, "Z", 1));  // past the end: the gap reads as zeros
  EXPECT_EQ(F.Size(), 9);
  ASSERT_EQ(F.ReadAt(5, Buf, sizeof Buf), 4);
  EXPECT_EQ(std::string(Buf, 4), std::string("f\0\0Z", 4));

  // Positioned calls leave the file position where it was: at the start.
  ASSERT_TRUE(F.Write("XY", 2));
  ASSERT_EQ(F.ReadAt(0, Buf, 3), 3);
  EXPECT_EQ(std::string(Buf, 3), "XYc");
  ASSERT_TRUE(F.TruncateTo(3));
  EXPECT_EQ(F.Size(), 3);
  // ... and so does the cut: the next write goes on after "XY".
  ASSERT_TRUE(F.Write("!", 1));
  ASSERT_EQ(F.ReadAt(0, Buf, 8), 3);
  EXPECT_EQ(std::string(Buf, 3), "XY!");
  F.Close();

  // Create empties an existing file; OpenOrCreate keeps it.
  ASSERT_TRUE(F.OpenOrCreate(Dir / "short"));
  EXPECT_EQ(F.Size(), 3);
  ASSERT_TRUE(F.Create(Dir / "short"));
  EXPECT_EQ(F.Size(), 0);
  F.Close();

  // The system's words for the failure, as UTF-8 text on one line.
  os::TFile Missing;
  EXPECT_FALSE(Missing.OpenRead(Dir / "missing"));
  const std::string Why = os::LastErrorText();
  EXPECT_FALSE(Why.empty());
  EXPECT_EQ(Why.find_first_of("\r\n"), std::string::npos) << Why;
  EXPECT_NE(Why.back(), '.') << Why;
  EXPECT_NE(Why, "error 2");
}

TEST(OsFileSystemWin, WhatNamesReach) {
  TTempDir Dir;
  WriteFileBytes(Dir / "a", {1});
  WriteFileBytes(Dir / "twin", {1});
  ASSERT_TRUE(os::CreateDirectories(Dir / "sub"));
  ASSERT_TRUE(::CreateHardLinkW(Utf8ToWide(Dir / "hard").c_str(), Utf8ToWide(Dir / "a").c_str(), nullptr));

  struct TKind {
    std::string Name;
    bool Regular, Exists;
  };
  for (const TKind& C : {TKind{Dir / "a", true, true}, TKind{Dir / "sub", false, true},
                         TKind{Dir / "missing", false, false}, TKind{"NUL", false, true}, TKind{"", false, false}})
    EXPECT_EQ(os::IsRegularFile(C.Name), C.Regular) << C.Name;
  for (const TKind& C : {TKind{Dir / "a", true, true}, TKind{Dir / "sub", false, true},
                         TKind{Dir / "missing", false, false}, TKind{"", false, false}})
    EXPECT_EQ(os::EntryExists(C.Name), C.Exists) << C.Name;

  std::string Backslashed = Dir / "sub\\..\\a";
  struct TPair {
    std::string A, B;
    bool Same;
  };
  for (const TPair& C : {TPair{Dir / "a", Dir / "a", true}, TPair{Dir / "a", Dir / "sub/../a", true},
                         TPair{Dir / "a", Backslashed, true}, TPair{Dir / "a", Dir / "A", true},
                         TPair{Dir / "a", Dir / "hard", true}, TPair{Dir / "a", Dir / "twin", false},
                         TPair{Dir / "missing", Dir / "missing", false}, TPair{"NUL", "NUL", false}})
    EXPECT_EQ(os::SameFile(C.A, C.B), C.Same) << C.A << " / " << C.B;
}

// A host names files as Windows writes them; the engine joins and cuts at
// '/'. A name with a drive keeps its place; any other goes below the records
// folder.
TEST(OsFileSystemWin, NamesFromAHost) {
  struct TCase {
    const char* Given;
    const char* Portable;
    bool Rooted;
  };
  for (const TCase& C : {TCase{"C:\\rec\\talk", "C:/rec/talk", true}, TCase{"d:/запись", "d:/запись", true},
                         TCase{"talk", "talk", false}, TCase{"sub\\talk", "sub/talk", false},
                         TCase{"C:", "C:", false}, TCase{"\\talk", "/talk", false},
                         TCase{"\\\\server\\share\\talk", "//server/share/talk", false}}) {
    EXPECT_EQ(os::PortableName(C.Given), C.Portable) << C.Given;
    EXPECT_EQ(os::IsRootedName(os::PortableName(C.Given)), C.Rooted) << C.Given;
  }
  EXPECT_EQ(os::NativeName("C:/rec/talk_1.wav:_2"), "C:\\rec\\talk_1.wav:_2");
  // The records folder of the Windows build: %APPDATA%, with '/'.
  TEnvOverride AppData("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
  EXPECT_EQ(os::UserDataFolder(), "C:/Users/u/AppData/Roaming");
}

TEST(OsFileSystemWin, FindExecutableOnPathWithPathext) {
  TTempDir Dir;
  for (const char* File : {"text/tool.txt", "batch/tool.bat", "exe/tool.exe", "com/tool.com", "both/tool.com",
                           "both/tool.exe", "папка;с точкой с запятой/tool.exe"}) {
    const std::string Name = Dir / File;
    ASSERT_TRUE(os::CreateDirectories(Name.substr(0, Name.rfind('/'))));
    WriteFileBytes(Name, {'M', 'Z'});
  }
  ASSERT_TRUE(os::CreateDirectories(Dir / "folder/tool.exe"));  // a folder, no program
  struct TCase {
    std::string Path, PathExt, Program, Found;
  };
  const TCase Cases[] = {
      {Dir / "text;" + Dir / "batch;" + Dir / "folder;" + Dir / "exe", "", "tool", Dir / "exe/tool.exe"},
      // The order of PATHEXT decides within a folder; a batch file never counts.
      {Dir / "both", ".COM;.EXE", "tool", Dir / "both/tool.com"},
      {Dir / "both", ".EXE;.COM", "tool", Dir / "both/tool.exe"},
      {Dir / "batch", ".BAT;.CMD;.EXE", "tool", ""},
      {Dir / "com;" + Dir / "exe", ".EXE", "tool", Dir / "exe/tool.exe"},
      // A name with its extension is taken as it is, in any case.
      {Dir / "com;" + Dir / "exe", "", "TOOL.EXE", Dir / "exe/TOOL.EXE"},
      {Dir / "text", "", "tool.txt", ""},
      // Empty entries, backslashes, a quoted folder that holds a ';'.
      {";;" + Dir / "exe\\", "", "tool", Dir / "exe/tool.exe"},
      {"\"" + Dir / "папка;с точкой с запятой" + "\"", "", "tool", Dir / "папка;с точкой с запятой/tool.exe"},
      {"", "", "tool", ""},
  };
  for (const TCase& C : Cases) {
    TEnvOverride Path("PATH", C.Path), PathExt("PATHEXT", C.PathExt);
    std::string Found = os::FindExecutableOnPath(C.Program);
    for (char& Ch : Found)
      if (Ch == '\\') Ch = '/';
    EXPECT_EQ(Found, C.Found) << "PATH=" << C.Path << " PATHEXT=" << C.PathExt;
  }
  EXPECT_EQ(os::ExecutableFileName("lame"), "lame.exe");
}

TEST(OsFileSystemWin, TheProgramsFolders) {
  // Folders come with '/' between names and none at the end.
  auto Plain = [](const std::string& Folder) {
    return !Folder.empty() && Folder.find('\\') == std::string::npos && Folder.back() != '/';
  };
  const std::string Program = os::ProgramFolder();
  EXPECT_TRUE(Plain(Program)) << Program;
  EXPECT_TRUE(os::IsRegularFile(Program + "/platform_test_os_win.exe")) << Program;

  const std::string Temp = os::TempFolder();
  EXPECT_TRUE(Plain(Temp)) << Temp;
  EXPECT_TRUE(os::IsWritableFolder(Temp));
  wchar_t Expected[MAX_PATH + 1];
  ASSERT_GT(::GetTempPathW(MAX_PATH + 1, Expected), 0u);
  EXPECT_TRUE(os::SameFile(Temp, WideToUtf8(Expected)));

  {
    TEnvOverride Profile("USERPROFILE", "C:\\Users\\Пётр Иванов");
    EXPECT_EQ(os::UserHome(), "C:/Users/Пётр Иванов");
  }
  {
    TEnvOverride Profile("USERPROFILE", "");
    EXPECT_TRUE(Plain(os::UserHome())) << os::UserHome();
  }
  {
    TEnvOverride Value("VOCATRA_ПРОБА", "значение; с пробелом");
    EXPECT_EQ(os::EnvironmentVariable("VOCATRA_ПРОБА"), "значение; с пробелом");
  }
  EXPECT_EQ(os::EnvironmentVariable("VOCATRA_NOT_SET_ANYWHERE"), "");
}

TEST(OsFileSystemWin, WritableFolderIsTriedForReal) {
  TTempDir Dir;
  ASSERT_TRUE(os::CreateDirectories(Dir / "пусто"));
  EXPECT_TRUE(os::IsWritableFolder(Dir / "пусто"));
  EXPECT_TRUE(os::IsWritableFolder(Dir / "пусто/"));
  EXPECT_TRUE(Listing(Dir / "пусто/").empty()) << "the probe stayed behind";
  EXPECT_FALSE(os::IsWritableFolder(Dir / "missing"));
  WriteFileBytes(Dir / "file", {1});
  EXPECT_FALSE(os::IsWritableFolder(Dir / "file"));
}

TEST(OsSystemWin, MachineClockRunsWithThePerformanceCounter) {
  LARGE_INTEGER Frequency, Before, After;
  ::QueryPerformanceFrequency(&Frequency);
  ::QueryPerformanceCounter(&Before);
  const int64_t From = os::MachineClockNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int64_t To = os::MachineClockNow();
  ::QueryPerformanceCounter(&After);
  // The same clock in 100 ns units: what it counted lies within the counter's
  // readings around it.
  const double Counted = double(After.QuadPart - Before.QuadPart) * 1e7 / double(Frequency.QuadPart);
  EXPECT_GT(To - From, 1900000);
  EXPECT_LE(double(To - From), Counted + 1.0);
  // And the packets' stamps compare with it: QPC scaled to 100 ns.
  EXPECT_NEAR(double(From), double(Before.QuadPart) * 1e7 / double(Frequency.QuadPart), Counted);
}

TEST(OsSystemWin, ThreadPriorityAndName) {
  std::thread T([] {
    os::RaiseThreadPriority();
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    os::NameThread("Запись 1");
    using TGet = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto Get = reinterpret_cast<TGet>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!Get) GTEST_SKIP() << "no GetThreadDescription on this system";
    PWSTR Name = nullptr;
    ASSERT_TRUE(SUCCEEDED(Get(::GetCurrentThread(), &Name)));
    EXPECT_EQ(WideToUtf8(Name), "Запись 1");
    ::LocalFree(Name);
  });
  T.join();

  const std::tm Tm = os::LocalTime(86400 * 365);
  SYSTEMTIME Utc{1971, 1, 5, 1, 0, 0, 0, 0}, Local{};
  ASSERT_TRUE(::SystemTimeToTzSpecificLocalTime(nullptr, &Utc, &Local));
  EXPECT_EQ(Tm.tm_year + 1900, Local.wYear);
  EXPECT_EQ(Tm.tm_mday, Local.wDay);
  EXPECT_EQ(Tm.tm_hour, Local.wHour);
}
