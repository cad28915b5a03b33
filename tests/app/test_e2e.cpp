// The program as a user meets it: the built kelto-vocatra copied into a
// temporary folder (its settings and logs stay there, HOME points to another
// one), shown on a private X server (Xvfb), recording from a private sound
// server with two tone sources, driven by real clicks and keys (xdotool).
// The same runs on a private PipeWire (its PulseAudio service), and, for
// scripts/package, with the installed program on the demonstration server.
//
// Screenshots of the window idle and while recording are saved under the
// build tree (screenshots/; pipewire-*.png and installed-*.png for the others).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "AppTestSupport.h"
#include "EndToEndSupport.h"
#include "ChildProcess.h"
#include "PipeWireServer.h"
#include "PulseServer.h"
#include "SessionBus.h"
#include "UPaths.h"
#include "UWAV.h"
#include "XServer.h"
#include "ui_UMain.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Who runs and against what: a sound server with two tone sources, 440 Hz
// (the default capture endpoint) and 1000 Hz, and the program to start.
struct TRun {
  std::string Server;    // PULSE_SERVER
  std::string Source440, Source1000;
  // "": the built program, copied into a folder of its own, which keeps its
  // settings and logs. Otherwise an installed program, run where it lies; its
  // files go to the per-user configuration folder.
  std::string Installed;
  bool Screenshots = false;
  std::string ShotPrefix;  // before the screenshots' names
};

// Three recordings driven by clicks and keys: two tone sources merged, kept
// apart, and merged with MP3 after the stop; then a SIGTERM.
void RecordThreeWays(const TRun& R) {
  TTempDir Dir;
  const std::string Bin = Dir / "bin/", Home = Dir / "home/";
  ForceDirectories(Bin);
  ForceDirectories(Home);
  std::string Program = R.Installed;
  // Where the program keeps Settings.ini and its logs.
  std::string Files = Home + ".config/Brenwick/KeltoVocatra/";
  if (Program.empty()) {
    Program = Bin + "kelto-vocatra";
    fs::copy_file(VOCATRA_PROGRAM, Program);
    Files = Bin;
  }
  ForceDirectories(Files);
  // A known place and size, so the click targets can be computed.
  std::ofstream(Files + "Settings.ini", std::ios::binary) << "[Settings]\r\nLeft=0\r\nTop=0\r\nWidth=540\r\nHeight=578\r\n";
  const TTargets T = FormTargets(540, 578);
  const std::string Shots = std::string(VOCATRA_BINARY_DIR) + "/screenshots/";
  ForceDirectories(Shots);

  TXServer X(Dir / "xvfb.log");
  const std::string Disp = X.Display();

  // A session bus of its own: the program serves host requests there, and Qt
  // would otherwise start one for the X display that outlives the test.
  TSessionBus Bus;
  const std::vector<std::string> Env = {"DISPLAY=" + Disp, "HOME=" + Home, "PULSE_SERVER=" + R.Server,
                                        Bus.EnvEntry(), "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=",
                                        "XDG_CONFIG_HOME="};
  auto Xdo = [&](std::vector<std::string> Args) { return Xdotool(Disp, std::move(Args)); };
  auto Shot = [&](const std::string& Wid, const std::string& Name) {
    if (!R.Screenshots) return;
    std::string Out;
    EXPECT_EQ(RunProgram({"import", "-window", Wid, Shots + Name}, {"DISPLAY=" + Disp}, Out, 20000), 0) << Out;
    EXPECT_TRUE(FileExists(Shots + Name));
  };

  TChildProcess::TOptions AppOptions;
  AppOptions.Env = Env;
  AppOptions.Dir = Bin;
  AppOptions.LogFile = Dir / "program.log";
  TChildProcess App({Program}, AppOptions);
  const std::string Wid = Xdo({"search", "--sync", "--onlyvisible", "--name", "^Kelto Vocatra 2.2$"});
  ASSERT_FALSE(Wid.empty());
  std::this_thread::sleep_for(1500ms);  // rows built, meters moving
  auto Click = [&](const std::string& Target) {
    const QPoint P = T.At.at(Target);
    Xdo({"mousemove", "--window", Wid, std::to_string(P.x()), std::to_string(P.y()), "click", "1"});
    std::this_thread::sleep_for(300ms);
  };
  auto TypeName = [&](const std::string& Name) {
    Click("name");
    Xdo({"key", "--window", Wid, "ctrl+a", "BackSpace"});
    Xdo({"type", "--window", Wid, "--delay", "30", Name});
  };
  auto RecordFor = [&](std::chrono::milliseconds Ms, const std::string& ShotName) {
    Click("record");
    std::this_thread::sleep_for(Ms);
    if (!ShotName.empty()) Shot(Wid, ShotName);
    Click("record");  // "Стоп" stands where "Запись" was
  };
  const std::string Records = Home + ".local/share/Brenwick/Records/";

  // The default capture endpoint (row 0) is ticked at start; tick row 1.
  Click("row1");
  Shot(Wid, R.ShotPrefix + "window-idle.png");

  // 1. "В один файл": one merged file holding both tones.
  TypeName("duo");
  RecordFor(3s, R.ShotPrefix + "window-recording.png");
  // The merge removes the endpoints' files one after the other: both gone.
  ASSERT_TRUE(WaitFor(
      [&] {
        return FileExists(Records + "duo.wav") && !FileExists(Records + "duo_1.wav") &&
               !FileExists(Records + "duo_2.wav");
      },
      20s))
      << ReadFileText(Dir / "program.log");
  TTones Duo = Analyse(Records + "duo.wav");
  EXPECT_GT(Duo.Seconds, 2.0);
  EXPECT_GT(Duo.At440, 100 * Duo.At700);
  EXPECT_GT(Duo.At1000, 100 * Duo.At700);

  // 2. "В разные файлы": two numbered files, each with its own tone.
  Click("multiple");
  TypeName("pair");
  RecordFor(3s, "");
  // The running number goes on from the first recording's 1 and 2.
  ASSERT_TRUE(WaitFor([&] { return FileExists(Records + "pair_4.wav"); }, 20s));
  EXPECT_TRUE(FileExists(Records + "pair_3.wav"));
  EXPECT_FALSE(FileExists(Records + "pair.wav"));
  std::this_thread::sleep_for(500ms);
  TTones A = Analyse(Records + "pair_3.wav"), B = Analyse(Records + "pair_4.wav");
  EXPECT_GT(A.Seconds, 2.0);
  EXPECT_GT(A.At440, 100 * A.At1000);
  EXPECT_GT(B.At1000, 100 * B.At440);

  // 3. MP3 after the stop, in single-file mode: the merged WAV and its MP3.
  Click("single");
  Click("mp3");
  TypeName("song");
  RecordFor(3s, "");
  ASSERT_TRUE(WaitFor([&] { return FileExists(Records + "song.mp3"); }, 30s)) << ReadFileText(Dir / "program.log");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(FileExists(Records + "song.wav"));
  const std::string Mp3 = ReadFileText(Records + "song.mp3");
  EXPECT_GT(Mp3.size(), 10000u);
  EXPECT_NE(Mp3.find("LAME"), std::string::npos) << "no encoder tag";

  // SIGTERM ends the program as a close would: settings written, exit 0.
  ASSERT_EQ(kill(App.Pid(), SIGTERM), 0);
  EXPECT_EQ(App.Wait(20s), 0) << ReadFileText(Dir / "program.log");
  const std::string Settings = ReadFileText(Files + "Settings.ini");
  EXPECT_NE(Settings.find("CheckedDevices=" + R.Source440 + "\t" + R.Source1000 + "\t\r\n"), std::string::npos)
      << Settings;
  EXPECT_NE(Settings.find("mp3=1\r\n"), std::string::npos) << Settings;
  EXPECT_NE(Settings.find("InitDir=" + Records.substr(0, Records.size() - 1) + "\r\n"), std::string::npos)
      << Settings;
  EXPECT_TRUE(FileExists(Files + "Vocatra.Log"));
  EXPECT_FALSE(FileExists(Files + "Vocatra_Error.log")) << ReadFileText(Files + "Vocatra_Error.log");
  if (!R.Installed.empty()) {
    // Nothing beside an installed program, even when run by root.
    const std::string Folder = ExtractFilePath(R.Installed);
    for (const char* F : {"Settings.ini", "Vocatra.Log", "Vocatra_Error.log"})
      EXPECT_FALSE(FileExists(Folder + F)) << Folder + F;
  }
}

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* P : {"Xvfb", "xdotool", "pulseaudio", "pactl", "import", "dbus-daemon"})
      if (!OnPath(P)) GTEST_SKIP() << P << " is not installed";
  }
};

TEST_F(EndToEnd, RecordsTwoToneSourcesMergedSeparateAndAsMp3) {
  TPulseServer Pulse;
  Pulse.AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz", "Demo tone source");
  Pulse.AddToneSource("tone_1000", 44100, 1, 1000, "Tone 1000 Hz", "Demo tone source");
  Pulse.SetDefaultSource("tone_440");
  RecordThreeWays({Pulse.ServerString(), "tone_440", "tone_1000", "", true, ""});
}

// The same on PipeWire's PulseAudio service, which is what desktops run now.
TEST_F(EndToEnd, RecordsTwoToneSourcesOnPipeWire) {
  if (!TPipeWireServer::Available()) GTEST_SKIP() << "pipewire, wireplumber or pipewire-pulse is not installed";
  TPipeWireServer Pw;
  Pw.AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz");
  Pw.AddToneSource("tone_1000", 44100, 1, 1000, "Tone 1000 Hz");
  Pw.SetDefaultSource("tone_440");
  RecordThreeWays({Pw.ServerString(), "tone_440", "tone_1000", "", true, "pipewire-"});
}

// An installed program (VOCATRA_INSTALLED_PROGRAM, set by scripts/package) on
// the demonstration sound server that scripts/run starts.
TEST_F(EndToEnd, InstalledProgramRecordsFromTheDemoServer) {
  const char* Installed = std::getenv("VOCATRA_INSTALLED_PROGRAM");
  if (!Installed || !*Installed) GTEST_SKIP() << "VOCATRA_INSTALLED_PROGRAM is not set";
  const std::string Demo = std::string(VOCATRA_SOURCE_DIR) + "/src/app/tools/demo-sound-server.sh";
  TTempDir Dir;
  std::string Server;
  ASSERT_EQ(RunProgram({Demo, "start", Dir / "pulse", "2"}, {}, Server, 30000), 0) << Server;
  while (!Server.empty() && Server.back() == '\n') Server.pop_back();
  struct TStop {
    std::string Script, Folder;
    ~TStop() {
      std::string Out;
      RunProgram({Script, "stop", Folder}, {}, Out, 30000);
    }
  } Stop{Demo, Dir / "pulse"};
  RecordThreeWays({Server, "demo_tone_1", "demo_tone_2", Installed, true, "installed-"});
}


// cmake --install of the build tree: every file of a desktop application in
// its place, the desktop entry and the AppStream file valid, and the program
// starts from there with the window class its entry names, keeping its files
// in the per-user folder although the test (root) could write beside it.
TEST_F(EndToEnd, TheInstalledTreeIsValidAndItsProgramStarts) {
  TTempDir Dir;
  const std::string Prefix = Dir / "usr/", Home = Dir / "home/";
  ForceDirectories(Home);
  std::string Out;
  ASSERT_EQ(RunProgram({VOCATRA_CMAKE, "--install", VOCATRA_BINARY_DIR, "--prefix", Prefix}, {}, Out, 120000), 0)
      << Out;
  const std::string Id = "com.brenwick.KeltoVocatra";
  std::vector<std::string> Expected = {"bin/kelto-vocatra",
                                       "share/kelto-vocatra/help/index.html",
                                       "share/kelto-vocatra/help/record.html",
                                       "share/kelto-vocatra/help/style.css",
                                       "share/applications/" + Id + ".desktop",
                                       "share/metainfo/" + Id + ".metainfo.xml",
                                       "share/icons/hicolor/scalable/apps/" + Id + ".svg",
                                       "share/man/man1/kelto-vocatra.1.gz",
                                       "share/man/man1/kelto-vocatra-host.1.gz",
                                       "share/doc/kelto-vocatra/copyright",
                                       "share/doc/kelto-vocatra/changelog.gz"};
  for (int Size : {16, 24, 32, 48, 64, 128, 256})
    Expected.push_back("share/icons/hicolor/" + std::to_string(Size) + "x" + std::to_string(Size) + "/apps/" + Id +
                       ".png");
  for (const auto& F : Expected) EXPECT_TRUE(FileExists(Prefix + F)) << F;
  // The manual pages are compressed, as man and Debian want them.
  for (const char* Page : {"kelto-vocatra.1.gz", "kelto-vocatra-host.1.gz"}) {
    ASSERT_EQ(RunProgram({"gzip", "-dc", Prefix + "share/man/man1/" + Page}, {}, Out), 0) << Page;
    EXPECT_EQ(Out.rfind(".TH ", 0), 0u) << Page;
  }

  EXPECT_EQ(RunProgram({"desktop-file-validate", Prefix + "share/applications/" + Id + ".desktop"}, {}, Out), 0)
      << Out;
  EXPECT_EQ(RunProgram({"appstreamcli", "validate", "--no-net", Prefix + "share/metainfo/" + Id + ".metainfo.xml"},
                       {}, Out, 60000),
            0)
      << Out;
  const std::string Desktop = ReadFileText(Prefix + "share/applications/" + Id + ".desktop");
  EXPECT_NE(Desktop.find("Categories=AudioVideo;Audio;Recorder;"), std::string::npos);
  EXPECT_NE(Desktop.find("\nName[ru]=Kelto Vocatra\n"), std::string::npos);
  EXPECT_NE(Desktop.find("\nGenericName[ru]="), std::string::npos);

  TPulseServer Pulse;
  Pulse.AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz");
  TXServer X(Dir / "xvfb.log");
  TSessionBus Bus;
  TChildProcess::TOptions AppOptions;
  AppOptions.Env = {"DISPLAY=" + X.Display(), "HOME=" + Home, "PULSE_SERVER=" + Pulse.ServerString(),
                    Bus.EnvEntry(),           "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=",
                    "XDG_CONFIG_HOME="};
  AppOptions.Dir = Dir.Path();
  AppOptions.LogFile = Dir / "program.log";
  TChildProcess App({Prefix + "bin/kelto-vocatra"}, AppOptions);
  ASSERT_EQ(RunProgram({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kelto Vocatra 2.2$"},
                       {"DISPLAY=" + X.Display()}, Out, 30000),
            0)
      << ReadFileText(Dir / "program.log");
  // The desktop ties the window to its entry by the class of WM_CLASS (the
  // second string; the first, the instance, is the program's file name).
  const std::string Window = Out.substr(0, Out.find('\n'));
  ASSERT_EQ(RunProgram({"xprop", "-id", Window, "WM_CLASS"}, {"DISPLAY=" + X.Display()}, Out), 0) << Out;
  EXPECT_EQ(Out, "WM_CLASS(STRING) = \"kelto-vocatra\", \"Kelto Vocatra\"\n");
  const std::string Class = Out.substr(Out.find(", \"") + 3, Out.rfind('"') - Out.find(", \"") - 3);
  EXPECT_NE(Desktop.find("\nStartupWMClass=" + Class + "\n"), std::string::npos) << Desktop;
  ASSERT_EQ(kill(App.Pid(), SIGTERM), 0);
  EXPECT_EQ(App.Wait(20s), 0) << ReadFileText(Dir / "program.log");
  const std::string Files = Home + ".config/Brenwick/KeltoVocatra/";
  EXPECT_TRUE(FileExists(Files + "Settings.ini"));
  EXPECT_TRUE(FileExists(Files + "Vocatra.Log"));
  for (const char* F : {"Settings.ini", "Vocatra.Log", "Vocatra_Error.log"})
    EXPECT_FALSE(FileExists(Prefix + "bin/" + F)) << F;
}

// The program killed (SIGKILL) five seconds into a recording of three
// endpoints, separate files: each file, never completed, still opens in sox
// and in Python's wave module with at least four seconds of audio, since its
// sizes are brought up to date every second.
TEST_F(EndToEnd, FilesOfARecordingKilledMidwayOpenInSoxAndPython) {
  for (const char* P : {"sox", "python3"})
    if (!OnPath(P)) GTEST_SKIP() << P << " is not installed";
  TTempDir Dir;
  const std::string Bin = Dir / "bin/", Home = Dir / "home/";
  ForceDirectories(Bin);
  ForceDirectories(Home);
  fs::copy_file(VOCATRA_PROGRAM, Bin + "kelto-vocatra");
  std::ofstream(Bin + "Settings.ini", std::ios::binary) << "[Settings]\r\nLeft=0\r\nTop=0\r\nWidth=540\r\nHeight=578\r\n";
  const TTargets T = FormTargets(540, 578);

  TPulseServer Pulse;
  Pulse.AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz", "Demo tone source");
  Pulse.AddToneSource("tone_1000", 44100, 1, 1000, "Tone 1000 Hz", "Demo tone source");
  Pulse.SetDefaultSource("tone_440");
  Pulse.PlayTone(Pulse.DefaultSink(), 700);

  TXServer X(Dir / "xvfb.log");
  const std::string Disp = X.Display();
  TSessionBus Bus;
  const std::vector<std::string> Env = {"DISPLAY=" + Disp, "HOME=" + Home, "PULSE_SERVER=" + Pulse.ServerString(),
                                        Bus.EnvEntry(), "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=",
                                        "XDG_CONFIG_HOME="};
  auto Xdo = [&](std::vector<std::string> Args) { return Xdotool(Disp, std::move(Args)); };
  TChildProcess::TOptions AppOptions;
  AppOptions.Env = Env;
  AppOptions.Dir = Bin;
  AppOptions.LogFile = Dir / "program.log";
  TChildProcess App({Bin + "kelto-vocatra"}, AppOptions);
  const std::string Wid = Xdo({"search", "--sync", "--onlyvisible", "--name", "^Kelto Vocatra 2.2$"});
  ASSERT_FALSE(Wid.empty());
  std::this_thread::sleep_for(3000ms);  // rows built, the server's streams past their start-up
  auto Click = [&](const std::string& Target) {
    const QPoint P = T.At.at(Target);
    Xdo({"mousemove", "--window", Wid, std::to_string(P.x()), std::to_string(P.y()), "click", "1"});
    std::this_thread::sleep_for(300ms);
  };
  Click("row1");
  Click("row2");
  Click("multiple");
  Click("name");
  Xdo({"key", "--window", Wid, "ctrl+a", "BackSpace"});
  Xdo({"type", "--window", Wid, "--delay", "30", "crash"});
  Click("record");
  std::this_thread::sleep_for(5000ms);
  ASSERT_EQ(kill(App.Pid(), SIGKILL), 0);
  EXPECT_EQ(App.Wait(10s), 128 + SIGKILL);

  const std::string Records = Home + ".local/share/Brenwick/Records/";
  for (int I = 1; I <= 3; ++I) {
    const std::string File = Records + "crash_" + std::to_string(I) + ".wav";
    SCOPED_TRACE(File);
    ASSERT_TRUE(FileExists(File)) << ReadFileText(Dir / "program.log");
    std::string Sox, Python;
    // sox reads the whole file through its reader and says how long it is.
    ASSERT_EQ(RunProgram({"sox", File, "-n", "stat"}, {}, Sox), 0) << Sox;
    const size_t At = Sox.find("Length (seconds):");
    ASSERT_NE(At, std::string::npos) << Sox;
    EXPECT_GE(std::stod(Sox.substr(At + 17)), 4.0) << Sox;
    ASSERT_EQ(RunProgram({"python3", "-c",
                          "import sys, wave\n"
                          "w = wave.open(sys.argv[1])\n"
                          "n = w.getnframes()\n"
                          "assert len(w.readframes(n)) == n * w.getsampwidth() * w.getnchannels()\n"
                          "print(n / w.getframerate())",
                          File},
                         {}, Python),
              0)
        << Python;
    EXPECT_GE(std::stod(Python), 4.0) << Python;
  }
}

}  // namespace
