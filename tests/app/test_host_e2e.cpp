// The recorder as a host program meets it: the built kelto-vocatra and
// kelto-vocatra-host copied into a temporary folder, on a private session bus
// and a private sound server with two tone sources (440 Hz and 1000 Hz), the
// window offscreen or, where it is looked at, on a private X server (Xvfb).
// Requests go through the host tool as a script would send them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../capture/CaptureTestUtil.h"
#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "ClickFeeder.h"
#include "PulseServer.h"
#include "SessionBus.h"
#include "SignalAnalysis.h"
#include "UHostProtocol.h"
#include "UPaths.h"
#include "XServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Out;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string::npos) End = Text.size();
    Out.push_back(Text.substr(Pos, End - Pos));
    Pos = End + 1;
  }
  return Out;
}

std::vector<std::string> Fields(const std::string& Line) {
  std::vector<std::string> Out;
  size_t Pos = 0;
  for (size_t Tab; (Tab = Line.find('\t', Pos)) != std::string::npos; Pos = Tab + 1) Out.push_back(Line.substr(Pos, Tab - Pos));
  Out.push_back(Line.substr(Pos));
  return Out;
}

// The exit status of an orphan that was handed to us (we are a subreaper),
// or -1 when it has not ended within Timeout.
int WaitForOrphan(pid_t Pid, std::chrono::milliseconds Timeout) {
  const auto End = std::chrono::steady_clock::now() + Timeout;
  int Status = 0;
  while (std::chrono::steady_clock::now() < End) {
    const pid_t R = waitpid(Pid, &Status, WNOHANG);
    if (R == Pid) return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    if (R < 0) return -2;  // not ours
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// The frequency of channel 0 of a recording, from half a second in.
double ToneOf(const std::string& File) {
  const TWavInfo W = ReadWav(File);
  return CheckTone(W, 0, 1000, W.Rate / 2, W.Frames()).Frequency;
}

// Base_1.wav holds the 440 Hz source and Base_2.wav the 1000 Hz one, each a
// complete file of some seconds; Base.wav, a merge of them, is not there.
void ExpectOneFilePerTone(const std::string& Base) {
  for (const auto& [File, Tone] : {std::pair<std::string, double>{Base + "_1.wav", 440}, {Base + "_2.wav", 1000}}) {
    const TWavInfo W = ReadWav(File);
    EXPECT_TRUE(W.Complete) << File;
    EXPECT_GT(W.Seconds(), 2.0) << File;
    EXPECT_NEAR(ToneOf(File), Tone, 2.0) << File;
  }
  EXPECT_FALSE(FileExists(Base + ".wav"));
}

// Amplitudes of the 440 Hz and 1000 Hz tones (and of 700 Hz, where neither
// is) in the first channel of a mixed recording, from half a second in.
struct TMix {
  double At440 = 0, At1000 = 0, At700 = 0;
};
TMix MixOf(const std::string& File) {
  const TWavInfo W = ReadWav(File);
  TMix M;
  if (W.Frames() < W.Rate) return M;
  std::vector<double> X;
  for (size_t F = W.Rate / 2; F < W.Frames(); ++F) X.push_back(W.Samples[F * W.Channels]);
  M.At440 = sig::FitSine(X, 0, X.size(), 440, W.Rate).Amplitude;
  M.At1000 = sig::FitSine(X, 0, X.size(), 1000, W.Rate).Amplitude;
  M.At700 = sig::FitSine(X, 0, X.size(), 700, W.Rate).Amplitude;
  return M;
}

// Every file below Root with its size, but the program's own files.
std::map<std::string, uintmax_t> FilesBelow(const std::string& Root) {
  std::map<std::string, uintmax_t> Out;
  for (const auto& E : fs::recursive_directory_iterator(Root)) {
    if (!E.is_regular_file()) continue;
    const std::string P = E.path().string();
    if (P.find("/bin/") != std::string::npos || P.find("/run/") != std::string::npos || P.ends_with(".log")) continue;
    Out[P] = E.file_size();
  }
  return Out;
}

class HostEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* P : {"dbus-daemon", "pulseaudio", "pactl"})
      if (!OnPath(P)) GTEST_SKIP() << P << " is not installed";
    // A recorder whose host tool is killed is handed to us, so that its end
    // can be waited for.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Bin = Dir / "bin/";
    Home = Dir / "home/";
    Out = Dir / "out/";
    for (const std::string& D : {Bin, Home, Out, Dir / "run/"}) ForceDirectories(D);
    chmod((Dir / "run").c_str(), 0700);
    fs::copy_file(VOCATRA_PROGRAM, Bin + "kelto-vocatra");
    fs::copy_file(VOCATRA_HOST_TOOL, Bin + "kelto-vocatra-host");
    Records = Home + ".local/share/Brenwick/Records/";

    Pulse = std::make_unique<TPulseServer>();
    Pulse->AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz", "Demo tone source");
    Pulse->AddToneSource("tone_1000", 44100, 1, 1000, "Tone 1000 Hz", "Demo tone source");
    Pulse->SetDefaultSource("tone_440");
    Bus = std::make_unique<TSessionBus>();
  }

  // Both tone sources ticked, as a user would have left them.
  void TickBothTones() {
    std::ofstream(Bin + "Settings.ini", std::ios::binary)
        << "[Settings]\r\nLeft=0\r\nTop=0\r\nWidth=540\r\nHeight=578\r\nCheckedDevices=tone_440\ttone_1000\t\r\n";
  }

  std::vector<std::string> Env(const std::vector<std::string>& Extra = {}) const {
    std::vector<std::string> E = {Bus->EnvEntry(), "PULSE_SERVER=" + Pulse->ServerString(), "HOME=" + Home,
                                  "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=" + Dir / "run",
                                  "QT_QPA_PLATFORM=offscreen"};
    for (const std::string& X : Extra) {
      const std::string Key = X.substr(0, X.find('=') + 1);
      std::erase_if(E, [&](const std::string& Entry) { return Entry.starts_with(Key); });
      E.push_back(X);
    }
    return E;
  }

  // The host tool once: its exit code; its standard output (and error) in Output.
  int Tool(const std::vector<std::string>& Args, std::string& Output, const std::vector<std::string>& Extra = {}) {
    std::vector<std::string> Argv = {Bin + "kelto-vocatra-host"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return RunProgram(Argv, Env(Extra), Output, 60000);
  }

  // The running recorders as "list" shows them: process id, bus name, title.
  std::vector<std::vector<std::string>> List() {
    std::string Output;
    Tool({"list"}, Output);
    std::vector<std::vector<std::string>> Out;
    for (const std::string& L : Lines(Output))
      if (std::count(L.begin(), L.end(), '\t') == 2) Out.push_back(Fields(L));
    return Out;
  }

  // "kelto-vocatra-host run job" (or the tool with Args) with its input and
  // output in our hands.
  std::unique_ptr<TChildProcess> Run(const std::vector<std::string>& Extra = {},
                                     const std::vector<std::string>& Args = {"run", "job"}) {
    TChildProcess::TOptions O;
    O.Env = Env(Extra);
    O.LogFile = Dir / "host.log";
    O.PipeIn = O.PipeOut = true;
    std::vector<std::string> Argv = {Bin + "kelto-vocatra-host"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return std::make_unique<TChildProcess>(Argv, O);
  }

  // Sends one request line and returns the line that answers it.
  std::string Ask(TChildProcess& Host, const std::string& Line) {
    EXPECT_TRUE(Host.WriteLine(Line)) << Line;
    std::string Answer;
    EXPECT_TRUE(Host.ReadLine(Answer, 60s)) << Line.substr(0, 80) << ": no answer\n" << Logs();
    return Answer;
  }

  // Waits until the recorder serves and its sources deliver: a tone source
  // sends nothing for up to 2 s after its stream starts.
  void Ready(TChildProcess& Host) {
    EXPECT_EQ(Ask(Host, "version"), "202");
    std::this_thread::sleep_for(2s);
  }

  std::string Logs() const {
    return "host tool:\n" + ReadFileText(Dir / "host.log") + "\nrecorder log:\n" + ReadFileText(Bin + "Vocatra.Log");
  }

  TTempDir Dir;
  std::string Bin, Home, Out, Records;
  std::unique_ptr<TPulseServer> Pulse;
  std::unique_ptr<TSessionBus> Bus;
};

// ---------------------------------------------------------------- the typical exchange

// The click target of a device row's check box, in window coordinates, taken
// from the same form laid out at the same size in command-line mode.
QPoint RowTarget(int Row, int Width, int Height) {
  TSimWindow W;
  W.AddEndpoint("a", "A", "A");
  W.AddEndpoint("b", "B", "B");
  W.AddEndpoint("c", "C", "C", eRender);
  W.SetDefault(eRender, "c");
  auto& F = W.Open({"job"});
  F.resize(Width, Height);
  F.WMHostShow(1);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&F));
  QTest::qWait(50);
  QCheckBox* Box = F.DevicePanels().at(size_t(Row)).CheckBox;
  return Box->mapTo(&F, QPoint(8, Box->height() / 2));
}

TEST_F(HostEndToEnd, TheTypicalExchangeShowStartStopStopHideQuit) {
  for (const char* P : {"Xvfb", "xdotool"})
    if (!OnPath(P)) GTEST_SKIP() << P << " is not installed";
  std::ofstream(Bin + "Settings.ini", std::ios::binary) << "[Settings]\r\nLeft=0\r\nTop=0\r\nWidth=540\r\nHeight=578\r\n";
  const QPoint Row1 = RowTarget(1, 540, 578);

  TXServer X(Dir / "xvfb.log");
  const std::string Disp = X.Display();
  auto Xdo = [&](std::vector<std::string> Args, std::string& Output) {
    Args.insert(Args.begin(), "xdotool");
    const int Rc = RunProgram(Args, {"DISPLAY=" + Disp}, Output, 20000);
    while (!Output.empty() && Output.back() == '\n') Output.pop_back();
    return Rc;
  };
  const std::string Title = "^Kelto Vocatra \\[job\\]$";

  auto Host = Run({"DISPLAY=" + Disp, "QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(Ask(*Host, "version"), "202");
  std::string Wid;
  EXPECT_EQ(Xdo({"search", "--onlyvisible", "--name", Title}, Wid), 1) << "shown before the host asked";

  EXPECT_EQ(Ask(*Host, "show buttons"), "0");
  ASSERT_EQ(Xdo({"search", "--sync", "--onlyvisible", "--name", Title}, Wid), 0) << Wid;
  std::this_thread::sleep_for(1500ms);  // rows built, the sources deliver
  // The user ticks the second tone source; the first, the default, is ticked.
  std::string Ignored;
  EXPECT_EQ(Xdo({"mousemove", "--window", Wid, std::to_string(Row1.x()), std::to_string(Row1.y()), "click", "1"},
                Ignored),
            0);
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(Ask(*Host, "start " + Out + "talk.wav"), "0");
  std::this_thread::sleep_for(3s);
  const std::string Result = Out + "talk_1.wav:_2";
  ASSERT_EQ(Ask(*Host, "stop"), Result) << Logs();
  EXPECT_EQ(Ask(*Host, "stop"), Result);
  ExpectOneFilePerTone(Out + "talk");

  EXPECT_EQ(Ask(*Host, "hide"), "0");
  EXPECT_EQ(Xdo({"search", "--onlyvisible", "--name", Title}, Wid), 1) << "still shown: " << Wid;
  EXPECT_EQ(Ask(*Host, "quit"), "0");
  EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(FileExists(Bin + "Vocatra_Error.log")) << ReadFileText(Bin + "Vocatra_Error.log");
}

// ---------------------------------------------------------------- clocks of their own

// Two sources whose clocks are 200 ppm apart (pipe sources fed by the test,
// one 200 ppm fast at 48 kHz, one at the nominal rate at 44.1 kHz), the same
// clicks at the same instants in both. The hidden recorder records them for
// its host: a take started as the host's first request, right after the
// launch, and another after two minutes hidden (the streams at their slow
// pace meanwhile). Across each take's two files every click stays within a
// millisecond of its twin, to the last; unaligned they would drift apart by
// 0.2 ms every second.
TEST_F(HostEndToEnd, FilesOfSourcesOnClocksOfTheirOwnLineUpAtEveryClick) {
  const std::string Fast = Dir / "fast.fifo", Nominal = Dir / "nominal.fifo";
  Pulse->LoadModule("module-pipe-source",
                    {"source_name=fast", "file=" + Fast, "format=s16le", "rate=48000", "channels=1"});
  Pulse->LoadModule("module-pipe-source",
                    {"source_name=nominal", "file=" + Nominal, "format=s16le", "rate=44100", "channels=1"});
  TClickFeeder Feeder({{Fast, 48000, 200}, {Nominal, 44100, 0}}, 4);
  ASSERT_TRUE(Feeder.Ok());
  std::ofstream(Bin + "Settings.ini", std::ios::binary)
      << "[Settings]\r\nLeft=0\r\nTop=0\r\nWidth=540\r\nHeight=578\r\nCheckedDevices=fast\tnominal\t\r\n";

  auto Host = Run();
  auto Take = [&](const std::string& Name) {
    SCOPED_TRACE(Name);
    ASSERT_EQ(Ask(*Host, "start " + Out + Name + ".wav"), "0") << Logs();
    std::this_thread::sleep_for(30s);
    // The first file's full name and the second's number: "<name>_N.wav:_M".
    const std::string Answer = Ask(*Host, "stop");
    const size_t Colon = Answer.rfind(":_");
    ASSERT_NE(Colon, std::string::npos) << Answer << Logs();
    const std::string First = Answer.substr(0, Colon);
    const std::string Second = First.substr(0, First.rfind('_') + 1) + Answer.substr(Colon + 2) + ".wav";
    ASSERT_EQ(First.rfind(Out + Name + "_", 0), 0u) << Answer;
    const sig::TClickScan A = sig::ScanClicks(First), B = sig::ScanClicks(Second);
    ASSERT_TRUE(A.Complete && B.Complete);
    EXPECT_EQ(A.Frames, B.Frames) << "one start and one stop instant";
    EXPECT_GE(A.Peaks.size(), 110u) << "about four clicks a second for 30 s";
    const sig::TClickOffsets O = sig::CompareClicks(A.Peaks, B.Peaks, 44.1);
    EXPECT_EQ(O.Matched, A.Peaks.size()) << "clicks of the fast source with a twin within 1 ms";
    EXPECT_LT(O.Worst / 44.1, 1.0) << "ms between twins at worst";
    ASSERT_FALSE(A.Peaks.empty() || B.Peaks.empty());
    EXPECT_LT(std::abs(A.Peaks.back() - B.Peaks.back()) / 44.1, 1.0) << "ms between the last clicks";
    std::printf("%s: %zu clicks, %.3f ms apart at worst, the last %.3f ms\n", Name.c_str(), A.Peaks.size(),
                O.Worst / 44.1, std::abs(A.Peaks.back() - B.Peaks.back()) / 44.1);
  };
  Take("first");
  std::this_thread::sleep_for(120s);  // hidden, nothing recorded
  Take("later");
  EXPECT_EQ(Ask(*Host, "quit"), "0");
  EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  EXPECT_TRUE(Feeder.Ok());
}

// ---------------------------------------------------------------- the recorder's arguments

// Every argument is the host's. One that Qt would take for an option of its
// own switches the command-line mode on and names the recorder like any
// other, and Qt does not act on it (-platformpluginpath would leave the
// recorder without its platform, -reverse would make it a normal window).
TEST_F(HostEndToEnd, ArgumentsThatLookLikeQtOptionsAreTheHostsArgument) {
  std::ofstream(Dir / "style.qss") << "QWidget { background: red; }\n";
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"-reverse"}, {"-stylesheet", Dir / "style.qss"}, {"-platformpluginpath", Dir / "nowhere"}}) {
    SCOPED_TRACE(Args.front());
    std::vector<std::string> Tool = {"run", "--"};
    Tool.insert(Tool.end(), Args.begin(), Args.end());
    auto Host = Run({}, Tool);
    ASSERT_EQ(Ask(*Host, "version"), "202");
    const auto Running = List();
    ASSERT_EQ(Running.size(), 1u);
    EXPECT_EQ(Running[0][2], "Kelto Vocatra [" + Args.front() + "]");
    EXPECT_EQ(Ask(*Host, "quit"), "0");
    EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  }
}

// ---------------------------------------------------------------- the host going away

struct THostEnd {
  const char* Name;
  bool Kill;       // killed (-9); else its input ends
  bool OtherHost;  // another host runs all the while
};

void PrintTo(const THostEnd& C, std::ostream* Os) { *Os << C.Name; }

class HostGone : public HostEndToEnd, public ::testing::WithParamInterface<THostEnd> {};

// The host tool goes away, killed or at the end of its input: the recorder
// ends and leaves one complete file per endpoint. At the end of its input the
// tool stops and quits it, also while another host would keep it running.
TEST_P(HostGone, TheRecorderEndsAndLeavesOneCompleteFilePerDevice) {
  TickBothTones();
  QDBusConnection Other = QDBusConnection::connectToBus(QString::fromStdString(Bus->Address()), "other-host");
  if (GetParam().OtherHost) {
    ASSERT_TRUE(Other.registerService("com.brenwick.KeltoVocatra.Host.other"));
  }
  auto Host = Run();
  Ready(*Host);
  ASSERT_EQ(Ask(*Host, "start " + Out + "gone"), "0");
  std::this_thread::sleep_for(3s);
  const auto Running = List();
  ASSERT_EQ(Running.size(), 1u) << Logs();
  const pid_t Recorder = std::stoi(Running[0][0]);

  if (GetParam().Kill) {
    Host->Kill(SIGKILL);
    EXPECT_EQ(Host->Wait(10s), 128 + SIGKILL);
    // Its host watch notices within 10 s; the bound here only keeps a hung
    // recorder from hanging the test.
    EXPECT_EQ(WaitForOrphan(Recorder, 60s), 0) << Logs();
  } else {
    Host->CloseInput();
    EXPECT_EQ(Host->Wait(60s), 0) << Logs();  // it waits for the recorder
  }
  EXPECT_TRUE(List().empty());
  ExpectOneFilePerTone(Out + "gone");
  Other = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus("other-host");
}

INSTANTIATE_TEST_SUITE_P(Ways, HostGone,
                         ::testing::Values(THostEnd{"KilledHostTool", true, false},
                                           THostEnd{"EndOfInput", false, false},
                                           THostEnd{"EndOfInputWhileAnotherHostRuns", false, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- the recorder going away

struct TRecorderEnd {
  const char* Name;
  bool InputEnds;  // the tool's input ends after the kill; else it stays open
};

void PrintTo(const TRecorderEnd& C, std::ostream* Os) { *Os << C.Name; }

class RecorderGone : public HostEndToEnd, public ::testing::WithParamInterface<TRecorderEnd> {};

// The recorder killed in the middle of a recording: the tool sees it at
// once, also while it waits for its next line, says so on standard error and
// ends with its own exit code.
TEST_P(RecorderGone, TheToolReportsItAndEnds) {
  TickBothTones();
  auto Host = Run();
  Ready(*Host);
  ASSERT_EQ(Ask(*Host, "start " + Out + "cut"), "0");
  std::this_thread::sleep_for(1s);
  const auto Running = List();
  ASSERT_EQ(Running.size(), 1u);
  const pid_t Recorder = std::stoi(Running[0][0]);
  ASSERT_EQ(kill(Recorder, SIGKILL), 0);
  if (GetParam().InputEnds) Host->CloseInput();
  EXPECT_EQ(Host->Wait(30s), 7) << Logs();
  EXPECT_NE(ReadFileText(Dir / "host.log").find("the recorder (process " + std::to_string(Recorder) +
                                                ") was killed by signal 9"),
            std::string::npos)
      << Logs();
}

INSTANTIATE_TEST_SUITE_P(Ways, RecorderGone,
                         ::testing::Values(TRecorderEnd{"WhileTheToolWaitsForInput", false},
                                           TRecorderEnd{"ThenTheInputEnds", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(HostEndToEnd, QuitDuringARecordingMergesTheFilesAsInNormalMode) {
  TickBothTones();
  auto Host = Run();
  Ready(*Host);
  ASSERT_EQ(Ask(*Host, "start " + Out + "both"), "0");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Ask(*Host, "quit"), "0");
  EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  const TWavInfo W = ReadWav(Out + "both.wav");
  EXPECT_TRUE(W.Complete);
  EXPECT_GT(W.Seconds(), 2.0);
  const TMix M = MixOf(Out + "both.wav");
  EXPECT_GT(M.At440, 20 * M.At700);
  EXPECT_GT(M.At1000, 20 * M.At700);
  EXPECT_FALSE(FileExists(Out + "both_1.wav"));
  EXPECT_FALSE(FileExists(Out + "both_2.wav"));
}

// A quit while a recording runs whose files could not be made: the close
// stops it as in normal mode, and the warning about the devices, which the
// window would show in a box, goes to the log of the hidden recorder. The
// quit is answered at once and the recorder ends.
TEST_F(HostEndToEnd, AQuitIsAnsweredAndTheHiddenRecorderShowsNoBox) {
  TickBothTones();
  std::ofstream(Out + "blocker") << "x";
  auto Host = Run({}, {"--timeout", "20", "run", "job"});
  Ready(*Host);
  ASSERT_EQ(Ask(*Host, "start " + Out + "blocker/talk"), "0");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Ask(*Host, "quit"), "0") << Logs();
  EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  EXPECT_TRUE(List().empty());
  EXPECT_NE(ReadFileText(Bin + "Vocatra.Log").find("TfrmMain MessageBox: Внимание: Не удалось сохранить запись с устройств:"),
            std::string::npos)
      << Logs();
}

// ---------------------------------------------------------------- start and stop back to back

// A host may stop right after it started. Every stop must answer the names of
// all files of its recording, and every file that a stop leaves must be
// complete when the stop answers: none may appear or grow afterwards, which
// is what a file the stop did not wait for would do.
TEST_F(HostEndToEnd, StartAndStopBackToBackTwentyTimes) {
  TickBothTones();
  auto Host = Run();
  Ready(*Host);
  std::map<std::string, intmax_t> Seen;  // -1: no file when its stop answered
  for (int I = 0; I < 20; ++I) {
    ASSERT_TRUE(Host->WriteLine("start " + Out + "quick\nstop"));
    std::string Started, Stopped;
    ASSERT_TRUE(Host->ReadLine(Started, 60s));
    ASSERT_TRUE(Host->ReadLine(Stopped, 60s));
    EXPECT_EQ(Started, "0");
    const std::string First = Out + "quick_" + std::to_string(2 * I + 1) + ".wav";
    const std::string Second = Out + "quick_" + std::to_string(2 * I + 2) + ".wav";
    ASSERT_EQ(Stopped, First + ":_" + std::to_string(2 * I + 2)) << "round " << I;
    for (const std::string& F : {First, Second}) {
      std::error_code Ec;
      const auto Size = fs::file_size(F, Ec);
      Seen[F] = Ec ? -1 : intmax_t(Size);
      if (!Ec) {
        EXPECT_TRUE(ReadWav(F).Complete) << F << " was not complete when its stop answered";
      }
    }
  }
  EXPECT_EQ(Ask(*Host, "quit"), "0");
  EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  int Written = 0;
  for (const auto& [F, Size] : Seen) {
    std::error_code Ec;
    const auto Now = fs::file_size(F, Ec);
    EXPECT_EQ(Ec ? -1 : intmax_t(Now), Size) << F << " changed after its stop answered";
    Written += Size >= 0;
  }
  // No file but these: the quit found nothing to merge.
  EXPECT_EQ(FilesBelow(Out).size(), size_t(Written));
  std::cout << Written << " of 40 files were begun before their stop\n";
}

// ---------------------------------------------------------------- bad input

TEST_F(HostEndToEnd, BadInputIsRefusedOrNeutralAndTouchesNothingButTheNamedFiles) {
  TickBothTones();
  ForceDirectories(Out + "sub");
  auto Host = Run();
  Ready(*Host);
  const auto Running = List();
  ASSERT_EQ(Running.size(), 1u);
  const QString Service = QString::fromStdString(Running[0][1]);

  // Calls with the wrong arguments, to methods that are not there, from a
  // host: D-Bus's own errors, and nothing happens.
  QDBusConnection Client = QDBusConnection::connectToBus(QString::fromStdString(Bus->Address()), "e2e");
  ASSERT_TRUE(Client.isConnected());
  ASSERT_TRUE(Client.registerService("com.brenwick.KeltoVocatra.Host.e2e"));
  const auto Before = FilesBelow(Dir.Path());
  for (const auto& [Method, Args] : std::vector<std::pair<const char*, QVariantList>>{
           {"Start", {QVariant::fromValue(int(7))}},
           {"Start", {}},
           {"Show", {QStringLiteral("buttons")}},
           {"Stop", {QStringLiteral("x")}},
           {"Delete", {QString::fromStdString(Out)}}}) {
    QDBusMessage M = QDBusMessage::createMethodCall(Service, QString::fromLatin1(RecorderObjectPath),
                                                    QString::fromLatin1(RecorderInterface), QString::fromLatin1(Method));
    M.setArguments(Args);
    const QDBusMessage R = Client.call(M, QDBus::Block, 30000);
    EXPECT_EQ(R.type(), QDBusMessage::ErrorMessage) << Method;
    EXPECT_TRUE(R.errorName().startsWith("org.freedesktop.DBus.Error.")) << R.errorName().toStdString();
  }
  Client = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus("e2e");
  EXPECT_EQ(FilesBelow(Dir.Path()), Before);

  // Names with tricks: each records into exactly the files it names.
  const std::string Up = fs::weakly_canonical(Records + "..").string() + "/";
  struct TCase {
    std::string Name;
    std::string Result;  // the stop's answer
    std::vector<std::string> Files;
  };
  const std::vector<TCase> Cases = {
      {Out + "sub/../plain", Out + "sub/../plain_1.wav:_2", {Out + "plain_1.wav", Out + "plain_2.wav"}},
      {"../escape", Records + "../escape_3.wav:_4", {Up + "escape_3.wav", Up + "escape_4.wav"}},
      {Out + "new/talk", Out + "new/talk_5.wav:_6", {Out + "new/talk_5.wav", Out + "new/talk_6.wav"}},  // its folder is made
  };
  std::map<std::string, uintmax_t> Expected = FilesBelow(Dir.Path());
  for (const TCase& C : Cases) {
    ASSERT_EQ(Ask(*Host, "start " + C.Name), "0");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Ask(*Host, "stop"), C.Result);
    for (const std::string& F : C.Files) {
      EXPECT_TRUE(ReadWav(F).Complete) << F;
      std::error_code Ec;
      Expected[F] = fs::file_size(F, Ec);
    }
  }
  EXPECT_EQ(Ask(*Host, "version"), "202");
  EXPECT_EQ(FilesBelow(Dir.Path()), Expected);
  EXPECT_EQ(Ask(*Host, "quit"), "0");
  EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  EXPECT_FALSE(FileExists(Bin + "Vocatra_Error.log")) << ReadFileText(Bin + "Vocatra_Error.log");
}

// A name that would change on its way is refused whole: a request line that
// is not UTF-8 text or holds a NUL byte by the tool (an empty answer, a
// message naming the line, exit code 2), a name longer than the recorder's
// name box by the recorder (answered 0 as a failed start is, nothing
// recorded, the reason in its error log). The lines around them are served.
TEST_F(HostEndToEnd, NamesThatWouldChangeOnTheirWayAreRefused) {
  TickBothTones();
  auto Host = Run();
  Ready(*Host);  // line 1
  EXPECT_EQ(Ask(*Host, "start " + Out + "bad\xff" ".wav"), "");
  EXPECT_EQ(Ask(*Host, "start " + Out + "nul" + std::string(1, '\0') + "cut"), "");
  const std::string Long = Out + std::string(40000, 'n');
  EXPECT_EQ(Ask(*Host, "start " + Long), "0");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Ask(*Host, "stop"), "");  // no recording ran
  EXPECT_TRUE(FilesBelow(Out).empty());
  EXPECT_EQ(Ask(*Host, "quit"), "0");
  EXPECT_EQ(Host->Wait(60s), 2) << Logs();
  const std::string Said = ReadFileText(Dir / "host.log");
  EXPECT_NE(Said.find("line 2: the line is not text the recorder can take whole: not UTF-8 at byte"), std::string::npos)
      << Said;
  EXPECT_NE(Said.find("line 3: the line is not text the recorder can take whole: a NUL byte at byte"),
            std::string::npos)
      << Said;
  EXPECT_NE(ReadFileText(Bin + "Vocatra_Error.log")
                .find("UMain.@47-774@: the file name is " + std::to_string(Long.size()) + " characters long"),
            std::string::npos)
      << Logs();
}

// ---------------------------------------------------------------- who is served

// Any program of the user can reach the recorder on the session bus; only one
// that owns a host name is served. Another one is refused every request and
// changes nothing (no recording starts, the recorder does not end); the title
// stays readable, as list reads it. The one-shot tool owns a host name of its
// own for its call.
TEST_F(HostEndToEnd, OnlyAHostIsServed) {
  TickBothTones();
  auto Host = Run();
  Ready(*Host);
  const auto Running = List();
  ASSERT_EQ(Running.size(), 1u);
  EXPECT_EQ(Running[0][2], "Kelto Vocatra [job]");

  QDBusConnection Stranger = QDBusConnection::connectToBus(QString::fromStdString(Bus->Address()), "stranger");
  ASSERT_TRUE(Stranger.isConnected());
  for (const auto& [Method, Args] : std::vector<std::pair<const char*, QVariantList>>{
           {"Hide", {}}, {"Show", {QVariant::fromValue(1u)}}, {"Start", {QString::fromStdString(Out + "spy")}},
           {"Quit", {}}}) {
    QDBusMessage M = QDBusMessage::createMethodCall(QString::fromStdString(Running[0][1]),
                                                    QString::fromLatin1(RecorderObjectPath),
                                                    QString::fromLatin1(RecorderInterface), QString::fromLatin1(Method));
    M.setArguments(Args);
    const QDBusMessage R = Stranger.call(M, QDBus::Block, 30000);
    EXPECT_EQ(R.errorName().toStdString(), "org.freedesktop.DBus.Error.AccessDenied") << Method;
  }
  Stranger = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus("stranger");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(FilesBelow(Out).empty());
  EXPECT_EQ(List().size(), 1u);

  std::string Output;
  EXPECT_EQ(Tool({"stop"}, Output), 0) << Output;
  EXPECT_EQ(Output, "\n");  // no recording ran: no result name
  EXPECT_EQ(Ask(*Host, "quit"), "0");
  EXPECT_EQ(Host->Wait(60s), 0) << Logs();
  EXPECT_TRUE(FilesBelow(Out).empty());
}

// ---------------------------------------------------------------- the tool's errors

TEST_F(HostEndToEnd, TheToolFindsRecordersByTitleAndProcessAndSaysWhatWentWrong) {
  std::string Output;
  // Usage.
  EXPECT_EQ(Tool({"--help"}, Output), 0);
  EXPECT_NE(Output.find("Usage:"), std::string::npos);
  for (const std::vector<std::string>& Args :
       std::vector<std::vector<std::string>>{{}, {"record"}, {"stop", "now"}, {"--pid", "x", "stop"}, {"run"},
                                             {"--title", "a", "list"}, {"--pid", "1", "--title", "a", "stop"},
                                             {"start", "/rec/a\xff" "b"}})
    EXPECT_EQ(Tool(Args, Output), 2) << Output;
  // No session bus.
  EXPECT_EQ(Tool({"version"}, Output, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + Dir / "nobus"}), 3);
  EXPECT_NE(Output.find("no session bus"), std::string::npos) << Output;
  EXPECT_EQ(Tool({"run", "job"}, Output, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + Dir / "nobus"}), 3);
  // No recorder.
  EXPECT_EQ(Tool({"list"}, Output), 4);
  EXPECT_EQ(Tool({"version"}, Output), 4);
  EXPECT_NE(Output.find("no recorder is running"), std::string::npos) << Output;

  // Two recorders, kept alive by a host name of ours.
  QDBusConnection Hosting = QDBusConnection::connectToBus(QString::fromStdString(Bus->Address()), "e2e-host");
  ASSERT_TRUE(Hosting.registerService("com.brenwick.KeltoVocatra.Host.e2e"));
  TChildProcess::TOptions O;
  O.Env = Env();
  O.Dir = Bin;
  O.LogFile = Dir / "one.log";
  TChildProcess One({Bin + "kelto-vocatra", "one"}, O);
  O.LogFile = Dir / "two.log";
  TChildProcess Two({Bin + "kelto-vocatra", "two"}, O);
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().size() == 2; }, 30000));
  const auto Running = List();
  std::map<std::string, std::string> PidOf;
  for (const auto& R : Running) PidOf[R[2]] = R[0];
  EXPECT_EQ(PidOf["Kelto Vocatra [one]"], std::to_string(One.Pid()));
  EXPECT_EQ(PidOf["Kelto Vocatra [two]"], std::to_string(Two.Pid()));

  EXPECT_EQ(Tool({"version"}, Output), 5);
  EXPECT_NE(Output.find("Kelto Vocatra [one]"), std::string::npos) << Output;
  EXPECT_EQ(Tool({"--title", "Kelto Vocatra [two]", "version"}, Output), 0);
  EXPECT_EQ(Output, "202\n");
  EXPECT_EQ(Tool({"--pid", std::to_string(One.Pid()), "0x0406"}, Output), 0);
  EXPECT_EQ(Output, "202\n");
  EXPECT_EQ(Tool({"--title", "Kelto Vocatra [three]", "version"}, Output), 4);
  EXPECT_EQ(Tool({"--name", "com.brenwick.KeltoVocatra.Recorder.nobody", "version"}, Output), 4);
  // A name that answers, but not as a recorder: the request is refused.
  EXPECT_EQ(Tool({"--name", "org.freedesktop.DBus", "version"}, Output), 6);
  EXPECT_NE(Output.find("refused"), std::string::npos) << Output;

  // A request line the tool cannot read answers an empty line and sets the
  // exit code; the lines after it are served.
  {
    auto Host = Run();
    EXPECT_EQ(Ask(*Host, "record now"), "");
    EXPECT_EQ(Ask(*Host, "version"), "202");
    EXPECT_EQ(Ask(*Host, "quit"), "0");
    EXPECT_EQ(Host->Wait(60s), 2);
  }

  EXPECT_EQ(Tool({"--title", "Kelto Vocatra [one]", "quit"}, Output), 0);
  EXPECT_EQ(One.Wait(60s), 0);
  EXPECT_TRUE(Two.Running());
  Hosting = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus("e2e-host");
  EXPECT_EQ(Two.Wait(60s), 0);  // no host: it ends by itself
}

}  // namespace
