// Playback as a user meets it: the built program on a private X server and
// a private sound server with two tone sources, two endpoints recorded into
// separate files, then "Проиграть" clicked: both are heard on the output, the
// time label moves with the gauge, a click in the middle of the time line
// jumps there, and playback ends by itself. The bar and the label are read
// off screenshots (build/screenshots/).
#include <gtest/gtest.h>

#include <signal.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "EndToEndSupport.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "SessionBus.h"
#include "UPaths.h"
#include "XServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PlaybackEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* P : {"Xvfb", "xdotool", "pulseaudio", "pactl", "import", "dbus-daemon"})
      if (!OnPath(P)) GTEST_SKIP() << P << " is not installed";
    Bin = Dir / "bin/";
    Home = Dir / "home/";
    Records = Home + ".local/share/Brenwick/Records/";
    ForceDirectories(Bin);
    ForceDirectories(Home);
    fs::copy_file(VOCATRA_PROGRAM, Bin + "kelto-vocatra");
    // A known place and size, so the click targets can be computed.
    std::ofstream(Bin + "Settings.ini", std::ios::binary)
        << "[Settings]\r\nLeft=0\r\nTop=0\r\nWidth=540\r\nHeight=578\r\n";
    T = FormTargets(540, 578);
    ForceDirectories(Shots);

    Pulse = std::make_unique<TPulseServer>();
    Pulse->AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz", "Demo tone source");
    Pulse->AddToneSource("tone_1000", 44100, 1, 1000, "Tone 1000 Hz", "Demo tone source");
    Pulse->SetDefaultSource("tone_440");
    X = std::make_unique<TXServer>(Dir / "xvfb.log");
    Disp = X->Display();
    Bus = std::make_unique<TSessionBus>();

    TChildProcess::TOptions O;
    O.Env = {"DISPLAY=" + Disp,    "HOME=" + Home,   "PULSE_SERVER=" + Pulse->ServerString(), Bus->EnvEntry(),
             "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="};
    O.Dir = Bin;
    O.LogFile = Dir / "program.log";
    App = std::make_unique<TChildProcess>(std::vector<std::string>{Bin + "kelto-vocatra"}, O);
    Wid = Xdo({"search", "--sync", "--onlyvisible", "--name", "^Kelto Vocatra 2.2$"});
    ASSERT_FALSE(Wid.empty());
    std::this_thread::sleep_for(1500ms);  // rows built, meters moving
  }
  void TearDown() override {
    App.reset();
    Bus.reset();
    X.reset();
    Pulse.reset();
  }

  std::string Xdo(std::vector<std::string> Args) { return Xdotool(Disp, std::move(Args)); }
  void ClickAt(const QPoint& P) {
    Xdo({"mousemove", "--window", Wid, std::to_string(P.x()), std::to_string(P.y()), "click", "1"});
    std::this_thread::sleep_for(300ms);
  }
  void Click(const std::string& Target) { ClickAt(T.At.at(Target)); }
  void TypeName(const std::string& Name) {
    Click("name");
    Xdo({"key", "--window", Wid, "ctrl+a", "BackSpace"});
    Xdo({"type", "--window", Wid, "--delay", "30", Name});
  }
  std::string ProgramLog() { return ReadFileText(Dir / "program.log"); }
  QImage Grab(const std::string& Name) {
    std::string Out;
    EXPECT_EQ(RunProgram({"import", "-window", Wid, Shots + Name}, {"DISPLAY=" + Disp}, Out, 20000), 0) << Out;
    return QImage(QString::fromStdString(Shots + Name));
  }
  // The part of the time line that the gauge has filled, along its middle row.
  double Filled(const QImage& Image) const {
    const QRect R = T.Box.at("timeline");
    int N = 0;
    for (int Px = R.left(); Px <= R.right(); ++Px) {
      const QColor C = Image.pixelColor(Px, R.center().y());
      if (std::abs(C.red() - 0x80) < 12 && std::abs(C.green() - 0xC0) < 12 && std::abs(C.blue() - 0xF0) < 12) ++N;
    }
    return double(N) / R.width();
  }
  QImage Part(const QImage& Image, const std::string& Box) const { return Image.copy(T.Box.at(Box)); }

  TTempDir Dir;
  std::string Bin, Home, Records, Disp, Wid;
  const std::string Shots = std::string(VOCATRA_BINARY_DIR) + "/screenshots/";
  TTargets T;
  std::unique_ptr<TPulseServer> Pulse;
  std::unique_ptr<TXServer> X;
  std::unique_ptr<TSessionBus> Bus;
  std::unique_ptr<TChildProcess> App;
};

TEST_F(PlaybackEndToEnd, PlaysTheSeparateFilesWithTheTimeLine) {
  Pulse->UseForThisProcess();
  // The default capture endpoint (row 0) is ticked at start; tick row 1.
  Click("row1");
  Click("multiple");
  TypeName("take");
  Click("record");
  std::this_thread::sleep_for(4s);
  Click("record");  // "Стоп" stands where "Запись" was
  ASSERT_TRUE(WaitFor([&] { return FileExists(Records + "take_1.wav") && FileExists(Records + "take_2.wav"); }, 20s))
      << ProgramLog();
  std::this_thread::sleep_for(1s);  // the stop has made the players
  TMonitorRecorder Monitor(Pulse->DefaultSink() + ".monitor");
  ASSERT_TRUE(Monitor.WaitFrames(4410));
  const QImage Idle = Grab("playback-idle.png");
  EXPECT_LT(Filled(Idle), 0.02);

  Monitor.Clear();
  Click("play");
  std::this_thread::sleep_for(500ms);
  const QImage Early = Grab("playback-early.png");
  std::this_thread::sleep_for(1000ms);
  const QImage Later = Grab("window-playing.png");
  EXPECT_NE(Part(Early, "play"), Part(Idle, "play")) << "\"Стоп\" did not replace \"Проиграть\"";
  EXPECT_NE(Part(Early, "time"), Part(Later, "time")) << "the time label stands still";
  EXPECT_GT(Filled(Early), 0.02);
  EXPECT_GT(Filled(Later), Filled(Early) + 0.1);

  ClickAt(T.Box.at("timeline").center());
  std::this_thread::sleep_for(300ms);
  const double AfterJump = Filled(Grab("playback-jump.png"));
  EXPECT_GT(AfterJump, 0.45);
  EXPECT_LT(AfterJump, 0.75);

  QImage End;
  ASSERT_TRUE(WaitFor(
      [&] {
        End = Grab("playback-end.png");
        return Part(End, "play") == Part(Idle, "play");
      },
      15s))
      << "playback did not end";
  EXPECT_GT(Filled(End), 0.97);

  const auto Heard = Monitor.Heard(0.1, 1.0);
  EXPECT_TRUE(TMonitorRecorder::Sounds(Heard, 440));
  EXPECT_TRUE(TMonitorRecorder::Sounds(Heard, 1000));

  ASSERT_EQ(kill(App->Pid(), SIGTERM), 0);
  EXPECT_EQ(App->Wait(20s), 0) << ProgramLog();
  EXPECT_NE(ReadFileText(Bin + "Vocatra.Log").find("TfrmMain CreatePlayersForResultFiles"), std::string::npos);
  EXPECT_FALSE(FileExists(Bin + "Vocatra_Error.log")) << ReadFileText(Bin + "Vocatra_Error.log");
}

}  // namespace
