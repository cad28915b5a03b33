// The program as a user meets it: the built kelto-vocatra copied into a
// temporary folder (its settings and logs stay there, HOME points to another
// one), shown on a private X server (Xvfb), recording from a private sound
// server with two tone sources, driven by real clicks and keys (xdotool).
//
// Screenshots of the window idle and while recording are saved under the
// build tree (screenshots/).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "AppTestSupport.h"
#include "PulseServer.h"
#include "UPaths.h"
#include "UWAV.h"
#include "ui_UMain.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool OnPath(const std::string& Program) {
  std::string Out;
  return RunProgram({"sh", "-c", "command -v " + Program}, {}, Out) == 0;
}

// A child process in its own process group, killed with its group when the
// object goes away.
class TChild {
public:
  TChild(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, const std::string& LogFile,
         const std::string& Dir = std::string()) {
    FPid = fork();
    if (FPid == 0) {
      setpgid(0, 0);
      int Log = open(LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (Log >= 0) {
        dup2(Log, 1);
        dup2(Log, 2);
      }
      if (!Dir.empty() && chdir(Dir.c_str()) != 0) _exit(126);
      for (const auto& E : Env) putenv(const_cast<char*>(E.c_str()));
      std::vector<char*> A;
      for (const auto& S : Argv) A.push_back(const_cast<char*>(S.c_str()));
      A.push_back(nullptr);
      execvp(A[0], A.data());
      _exit(127);
    }
  }
  ~TChild() {
    if (FPid > 0 && !FDone) {
      kill(-FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  pid_t Pid() const { return FPid; }
  bool Running() {
    if (FDone) return false;
    int S = 0;
    if (waitpid(FPid, &S, WNOHANG) == FPid) {
      FDone = true;
      FStatus = S;
    }
    return !FDone;
  }
  // The exit status, or -1 when it did not end within Timeout.
  int Wait(std::chrono::milliseconds Timeout) {
    auto End = std::chrono::steady_clock::now() + Timeout;
    while (Running() && std::chrono::steady_clock::now() < End) std::this_thread::sleep_for(20ms);
    if (Running()) return -1;
    return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus);
  }

private:
  pid_t FPid = -1;
  bool FDone = false;
  int FStatus = 0;
};

// The window's click targets, in window coordinates, taken from the same form
// laid out at the same size.
struct TTargets {
  std::map<std::string, QPoint> At;
};

TTargets FormTargets(int Width, int Height) {
  TSimWindow W;
  W.AddEndpoint("a", "A", "A");
  W.AddEndpoint("b", "B", "B");
  W.AddEndpoint("c", "C", "C", eRender);
  W.SetDefault(eRender, "c");
  auto& F = W.Open();
  F.resize(Width, Height);
  F.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&F));
  QTest::qWait(50);
  TTargets T;
  auto Centre = [&](QWidget* Wd) { return Wd->mapTo(&F, Wd->rect().center()); };
  T.At["record"] = Centre(F.ui->btnRecord);
  T.At["name"] = Centre(F.ui->edtFileName);
  T.At["multiple"] = F.ui->rbMultiplyFiles->mapTo(&F, QPoint(8, F.ui->rbMultiplyFiles->height() / 2));
  T.At["single"] = F.ui->rbSingleFile->mapTo(&F, QPoint(8, F.ui->rbSingleFile->height() / 2));
  T.At["mp3"] = F.ui->cbMp3->mapTo(&F, QPoint(8, F.ui->cbMp3->height() / 2));
  for (int I = 0; I < 3 && I < static_cast<int>(F.DevicePanels().size()); ++I) {
    QCheckBox* Box = F.DevicePanels()[static_cast<size_t>(I)].CheckBox;
    T.At["row" + std::to_string(I)] = Box->mapTo(&F, QPoint(8, Box->height() / 2));
  }
  F.hide();
  return T;
}

// Power of a frequency in a block of mono samples (Goertzel), per sample.
double ToneEnergy(const std::vector<double>& X, double Freq, double Rate) {
  const double K = 2 * std::cos(2 * M_PI * Freq / Rate);
  double S1 = 0, S2 = 0;
  for (double V : X) {
    double S0 = V + K * S1 - S2;
    S2 = S1;
    S1 = S0;
  }
  return (S1 * S1 + S2 * S2 - K * S1 * S2) / double(X.size() * X.size());
}

// The first channel of a 16-bit WAV file, from 0.5 s in, one second long.
std::vector<double> ReadSecond(const std::string& Name, double& Rate, double& Seconds) {
  TWAVFile Wav(Name);
  const auto& F = Wav.Format();
  Rate = F.nSamplesPerSec;
  Seconds = double(Wav.DataSize()) / F.nAvgBytesPerSec;
  const int Channels = F.nChannels;
  std::vector<int16_t> Raw(static_cast<size_t>(F.nSamplesPerSec) * Channels);
  const int64_t Start = int64_t(F.nAvgBytesPerSec / 2) / F.nBlockAlign * F.nBlockAlign;
  int32_t Got = Wav.Read(Start, static_cast<int32_t>(Raw.size() * 2), Raw.data());
  std::vector<double> X;
  for (int32_t I = 0; I + Channels <= Got / 2; I += Channels) X.push_back(Raw[static_cast<size_t>(I)] / 32768.0);
  return X;
}

struct TTones {
  double At440 = 0, At1000 = 0, At700 = 0, Seconds = 0;
};

TTones Analyse(const std::string& Name) {
  double Rate = 0;
  TTones T;
  auto X = ReadSecond(Name, Rate, T.Seconds);
  if (X.size() < 1000) return T;
  T.At440 = ToneEnergy(X, 440, Rate);
  T.At1000 = ToneEnergy(X, 1000, Rate);
  T.At700 = ToneEnergy(X, 700, Rate);
  return T;
}

bool WaitFor(const std::function<bool()>& Cond, std::chrono::milliseconds Timeout) {
  auto End = std::chrono::steady_clock::now() + Timeout;
  while (std::chrono::steady_clock::now() < End) {
    if (Cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return Cond();
}

class EndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* P : {"Xvfb", "xdotool", "pulseaudio", "pactl", "import"})
      if (!OnPath(P)) GTEST_SKIP() << P << " is not installed";
  }
};

TEST_F(EndToEnd, RecordsTwoToneSourcesMergedSeparateAndAsMp3) {
  TTempDir Dir;
  const std::string Bin = Dir / "bin/", Home = Dir / "home/";
  ForceDirectories(Bin);
  ForceDirectories(Home);
  fs::copy_file(VOCATRA_PROGRAM, Bin + "kelto-vocatra");
  // A known place and size, so the click targets can be computed.
  std::ofstream(Bin + "Settings.ini", std::ios::binary) << "[Settings]\r\nLeft=0\r\nTop=0\r\nWidth=540\r\nHeight=578\r\n";
  const TTargets T = FormTargets(540, 578);
  const std::string Shots = std::string(VOCATRA_BINARY_DIR) + "/screenshots/";
  ForceDirectories(Shots);

  TPulseServer Pulse;
  Pulse.AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz", "Demo tone source");
  Pulse.AddToneSource("tone_1000", 44100, 1, 1000, "Tone 1000 Hz", "Demo tone source");
  Pulse.SetDefaultSource("tone_440");

  // A private X server on a free display number.
  int Display = 90 + getpid() % 100;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(Display))) ++Display;
  const std::string Disp = ":" + std::to_string(Display);
  TChild X({"Xvfb", Disp, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, Dir / "xvfb.log");
  ASSERT_TRUE(WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(Display)); }, 10s));

  const std::vector<std::string> Env = {"DISPLAY=" + Disp, "HOME=" + Home, "PULSE_SERVER=" + Pulse.ServerString(),
                                        "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="};
  auto Xdo = [&](std::vector<std::string> Args) {
    std::string Out;
    Args.insert(Args.begin(), "xdotool");
    int Rc = RunProgram(Args, {"DISPLAY=" + Disp}, Out, 20000);
    EXPECT_EQ(Rc, 0) << Args[1] << ": " << Out;
    while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
    return Out;
  };
  auto Shot = [&](const std::string& Wid, const std::string& Name) {
    std::string Out;
    EXPECT_EQ(RunProgram({"import", "-window", Wid, Shots + Name}, {"DISPLAY=" + Disp}, Out, 20000), 0) << Out;
    EXPECT_TRUE(FileExists(Shots + Name));
  };

  TChild App({Bin + "kelto-vocatra"}, Env, Dir / "program.log", Bin);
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
  Shot(Wid, "window-idle.png");

  // 1. "В один файл": one merged file holding both tones.
  TypeName("duo");
  RecordFor(3s, "window-recording.png");
  ASSERT_TRUE(WaitFor([&] { return FileExists(Records + "duo.wav") && !FileExists(Records + "duo_1.wav"); }, 20s))
      << ReadFileText(Dir / "program.log");
  EXPECT_FALSE(FileExists(Records + "duo_2.wav"));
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
  const std::string Settings = ReadFileText(Bin + "Settings.ini");
  EXPECT_NE(Settings.find("CheckedDevices=tone_440\ttone_1000\t\r\n"), std::string::npos) << Settings;
  EXPECT_NE(Settings.find("mp3=1\r\n"), std::string::npos) << Settings;
  EXPECT_NE(Settings.find("InitDir=" + Records.substr(0, Records.size() - 1) + "\r\n"), std::string::npos)
      << Settings;
  EXPECT_TRUE(FileExists(Bin + "Vocatra.Log"));
  EXPECT_FALSE(FileExists(Bin + "Vocatra_Error.log")) << ReadFileText(Bin + "Vocatra_Error.log");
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

  int Display = 90 + getpid() % 100;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(Display))) ++Display;
  const std::string Disp = ":" + std::to_string(Display);
  TChild X({"Xvfb", Disp, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, Dir / "xvfb.log");
  ASSERT_TRUE(WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(Display)); }, 10s));
  const std::vector<std::string> Env = {"DISPLAY=" + Disp, "HOME=" + Home, "PULSE_SERVER=" + Pulse.ServerString(),
                                        "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=", "XDG_CONFIG_HOME="};
  auto Xdo = [&](std::vector<std::string> Args) {
    std::string Out;
    Args.insert(Args.begin(), "xdotool");
    EXPECT_EQ(RunProgram(Args, {"DISPLAY=" + Disp}, Out, 20000), 0) << Args[1] << ": " << Out;
    while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
    return Out;
  };
  TChild App({Bin + "kelto-vocatra"}, Env, Dir / "program.log", Bin);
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
