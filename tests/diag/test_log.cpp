/*
 * Exercises the log writer, the error tags and the path helpers. A TLog truncates its file on open
 * and writes each entry as a millisecond stamp, the text and a blank line, all ending in CRLF.
 * When another open holds the file, it takes a suffixed name and leaves the held file untouched.
 * Tagged prefixes its tag to any error leaving the call it wraps, and TConfigHome points the
 * per-user folder at a temporary one for the path tests.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "ForeignLock.h"
#include "TempDir.h"
#include "ULog.h"
#include "UPaths.h"
#include "UTagged.h"
#include "os/USystem.h"

namespace {

// The variable behind the per-user folder (XDG_CONFIG_HOME; APPDATA on
// Windows) set for the life of the object, as it was afterwards.
class TConfigHome {
public:
#ifdef _WIN32
  static constexpr const char* Variable = "APPDATA";
#else
  static constexpr const char* Variable = "XDG_CONFIG_HOME";
#endif
  // Records whether the variable existed and its value, so the destructor restores it or, when it
  // was unset, removes it instead of leaving it empty.
  explicit TConfigHome(const std::string& Folder) {
    const char* Old = std::getenv(Variable);
    FHad = Old != nullptr;
    if (Old) FOld = Old;
    Set(Folder.c_str());
  }
  ~TConfigHome() { Set(FHad ? FOld.c_str() : nullptr); }

private:
#ifdef _WIN32
  static void Set(const char* Value) { _putenv_s(Variable, Value ? Value : ""); }
#else
  static void Set(const char* Value) {
    if (Value)
      setenv(Variable, Value, 1);
    else
      unsetenv(Variable);
  }
#endif
  std::string FOld;
  bool FHad = false;
};

// A folder where no file can be made.
#ifdef _WIN32
const std::string Unwritable = "Z:/proc/no-such-dir/";
#else
// Linux refuses to create regular files under /proc.
const std::string Unwritable = "/proc/";
#endif

}  // namespace

// "YY.MM.DD hh:nn" of the local time T, the order the stamp must have.
std::string DayAndMinute(std::time_t T) {
  // Fourteen characters, the count the test cuts from the head of the log: the stamp without
  // seconds and milliseconds.
  const std::tm Tm = os::LocalTime(T);
  char Buf[32];
  std::strftime(Buf, sizeof Buf, "%y.%m.%d %H:%M", &Tm);
  return Buf;
}

TEST(Log, EntriesAreThreeLinesWithCrLfAndStamp) {
  TTempDir Dir;
  const std::time_t Before = std::time(nullptr);
  {
    TLog L(Dir / "Vocatra.Log");
    L.Write("TfrmMain StartRecord");
    L.Write("");  // writes nothing
    L.Write("two\r\nlines");
  }
  // Before and After bracket the writes, so the head matches one of them even when the minute
  // turns in between.
  const std::time_t After = std::time(nullptr);
  std::string Text = ReadFileText(Dir / "Vocatra.Log");
  const std::string Stamp = R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d)";
  EXPECT_TRUE(std::regex_match(Text, std::regex(Stamp + "\r\nTfrmMain StartRecord\r\n\r\n" + Stamp +
                                                "\r\ntwo\r\nlines\r\n\r\n")))
      << Text;
  // Year first, then month and day: the shape alone would also take
  // "DD.MM.YY".
  const std::string Head = Text.substr(0, 14);
  EXPECT_TRUE(Head == DayAndMinute(Before) || Head == DayAndMinute(After)) << Head;
}

TEST(Log, TruncatesAtStart) {
  TTempDir Dir;
  WriteFileBytes(Dir / "Vocatra.Log", std::vector<uint8_t>(1000, 'x'));
  TLog L(Dir / "Vocatra.Log");
  EXPECT_EQ(ReadFileText(Dir / "Vocatra.Log"), "");
}

TEST(Log, NamesPileUpWhileOtherCopiesHoldTheLog) {
  TTempDir Dir;
  WriteFileBytes(Dir / "Vocatra.Log", {'k', 'e', 'e', 'p'});
  // The foreign lock holds the plain name. The test expects each new copy to suffix the last name
  // it tried: Vocatra.Log, then Vocatra_1.log, then Vocatra_1_2.log, with a lower-case extension.
  TForeignLock First(Dir / "Vocatra.Log");
  {
    TLog Second(Dir / "Vocatra.Log");
    EXPECT_EQ(Second.FileName(), Dir / "Vocatra_1.log");
    // A held log is never truncated by the copy that could not get it.
    EXPECT_EQ(ReadFileText(Dir / "Vocatra.Log"), "keep");
    TLog Third(Dir / "Vocatra.Log");  // same process, second open: flock is per open file
    EXPECT_EQ(Third.FileName(), Dir / "Vocatra_1_2.log");
    Third.Write("third");
    EXPECT_NE(ReadFileText(Dir / "Vocatra_1_2.log").find("third"), std::string::npos);
  }
  // Once released, the next copy gets the plain name again.
  TLog Again(Dir / "Vocatra_1.log");
  EXPECT_EQ(Again.FileName(), Dir / "Vocatra_1.log");
}

TEST(Log, NoNameAvailableRaisesTaggedError) {
  try {
    // The folder does not exist, so no candidate name opens. rfind at position 0 tests that the
    // message starts with the tag.
    TLog L("/proc/no-such-dir/Vocatra.Log");
    FAIL() << "expected an error";
  } catch (const EVocatraError& E) {
    EXPECT_EQ(std::string(E.what()).rfind("ULog.@2-31@: ", 0), 0u) << E.what();
  }
}

TEST(Log, ConcurrentWritersNeverInterleave) {
  TTempDir Dir;
  {
    TLog L(Dir / "Vocatra.Log");
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
      Threads.emplace_back([&L, T] {
        for (int I = 0; I < 200; ++I) L.Write("thread " + std::to_string(T) + " entry " + std::to_string(I));
      });
    for (auto& T : Threads) T.join();
  }
  std::string Text = ReadFileText(Dir / "Vocatra.Log");
  // Four threads of 200 writes make 800 entries. Counting matches and then removing them to an
  // empty string shows every byte belongs to one intact entry.
  std::regex Entry(R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d\r\nthread \d entry \d+\r\n\r\n)");
  auto Count = std::distance(std::sregex_iterator(Text.begin(), Text.end(), Entry), std::sregex_iterator());
  EXPECT_EQ(Count, 800);
  EXPECT_EQ(std::regex_replace(Text, Entry, ""), "");
}

TEST(ErrorTags, PileUpOutermostFirst) {
  // Each Tagged puts its tag before the message of an error passing out, so the outermost tag
  // comes first and the thrown message last.
  auto Device = [] { return Tagged("UDevice.@15-59@: ", []() -> bool { throw std::runtime_error("boom"); }); };
  auto Start = [&] { return Tagged("UMain.@110-436@: ", [&] { return Device(); }); };
  auto Action = [&] { Tagged("UMain.@108-381@: ", [&] { Start(); }); };
  try {
    Action();
    FAIL();
  } catch (const EVocatraError& E) {
    EXPECT_STREQ(E.what(), "UMain.@108-381@: UMain.@110-436@: UDevice.@15-59@: boom");
  }
  EXPECT_EQ(Tagged("X.@1-1@: ", [] { return 42; }), 42);
}

TEST(Paths, ExeDirFallsBackToUserConfigWhenNotWritable) {
  TTempDir Dir;
  {
    TConfigHome Home(Dir.Path());
    // An unwritable program folder falls back to Brenwick/KeltoVocatra/ under the config folder,
    // which must then be writable. A writable folder is returned as given.
    EXPECT_EQ(ResolveExeDir(Unwritable), Dir.Path() + "Brenwick/KeltoVocatra/");
    EXPECT_TRUE(FolderIsWritable(Dir.Path() + "Brenwick/KeltoVocatra/"));
    EXPECT_EQ(ResolveExeDir(Dir.Path()), Dir.Path());
  }
  EXPECT_EQ(ExeDir().back(), '/');
}

TEST(Paths, AnInstalledProgramKeepsItsFilesInTheUserFolderThoughItsFolderIsWritable) {
  TTempDir Dir;
  TConfigHome Home(Dir / "config");
  ForceDirectories(Dir / "usr/bin");
  ForceDirectories(Dir / "usr/share/kelto-vocatra/help");
  // Until the help marks the tree as installed, the writable folder is used.
  EXPECT_EQ(InstalledDataDir(Dir / "usr/bin/"), "");
  EXPECT_EQ(ResolveExeDir(Dir / "usr/bin/"), Dir / "usr/bin/");
  std::ofstream(Dir / "usr/share/kelto-vocatra/help/index.html") << "x";
  EXPECT_EQ(InstalledDataDir(Dir / "usr/bin/"), Dir / "usr/bin/../share/kelto-vocatra/");
  EXPECT_EQ(ResolveExeDir(Dir / "usr/bin/"), Dir / "config/Brenwick/KeltoVocatra/");
}

TEST(Paths, FileNameParts) {
  struct Case { const char* Name; const char* Path; const char* Ext; const char* Changed; };
  // A dot in a folder name is no extension, ChangeFileExt appends when there is none, and the
  // extension keeps its case.
  for (const Case& C : {Case{"/a/b/talk.wav", "/a/b/", ".wav", "/a/b/talk.mp3"},
                        Case{"/a.b/talk", "/a.b/", "", "/a.b/talk.mp3"},
                        Case{"talk", "", "", "talk.mp3"},
                        Case{"Vocatra.Log", "", ".Log", "Vocatra.mp3"}}) {
    EXPECT_EQ(ExtractFilePath(C.Name), C.Path) << C.Name;
    EXPECT_EQ(ExtractFileExt(C.Name), C.Ext) << C.Name;
    EXPECT_EQ(ChangeFileExt(C.Name, ".mp3"), C.Changed) << C.Name;
  }
}
