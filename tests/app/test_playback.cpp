// Playback in the window: the players made after a stop, the play and stop
// actions, the time line and its label, the end of the first file, merging
// taking the files from their players, and playback on a private sound
// server heard on its output (and by the loopback row).
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <fstream>
#include <map>

#include "AppTestSupport.h"
#include "KeptOutput.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"
#include "UActionLink.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "UGauge.h"
#include "ULog.h"
#include "UPaths.h"
#include "UTagged.h"
#include "UWAV.h"
#include "ui_UMain.h"

namespace {

// ---------------------------------------------------------------- a player stand-in

// What a stand-in player is and was asked: shared with the test, which moves
// its position as playback would.
struct TStandInState {
  std::string File;
  int64_t Length = 0;
  int64_t Position = 0;
  bool Open = false;
  bool Playing = false;
  bool Freed = false;
  std::vector<std::string> Calls;
};

// Plays nothing; behaves as a player does: play at the end starts from the
// beginning, a seek stops, positions stay within the length.
class TStandIn : public IMediaPlayer {
public:
  TStandIn(std::shared_ptr<TStandInState> S, const std::map<std::string, int64_t>& Lengths)
      : FS(std::move(S)), FLengths(Lengths) {}
  ~TStandIn() override { FS->Freed = true; }
  void SetFileName(const std::string& Name) override { FS->File = Name; }
  const std::string& FileName() const override { return FS->File; }
  void Open() override {
    FS->Calls.push_back("Open");
    auto It = FLengths.find(FS->File);
    if (It == FLengths.end()) throw EVocatraError("\"" + FS->File + "\": cannot open the file");
    FS->Open = true;
    FS->Playing = false;
    FS->Length = It->second;
    FS->Position = 0;
  }
  void Close() override {
    FS->Calls.push_back("Close");
    FS->Open = FS->Playing = false;
  }
  void Play() override {
    FS->Calls.push_back("Play");
    if (!FS->Open) return;
    if (FS->Position >= FS->Length) FS->Position = 0;
    FS->Playing = true;
  }
  void Stop() override {
    FS->Calls.push_back("Stop");
    FS->Playing = false;
  }
  int64_t Position() const override { return FS->Position; }
  void SetPosition(int64_t Ms) override {
    FS->Calls.push_back("Seek");
    FS->Playing = false;
    FS->Position = std::clamp<int64_t>(Ms, 0, FS->Length);
  }
  int64_t Length() const override { return FS->Length; }
  TMPModes Mode() const override { return !FS->Open ? mpNotReady : FS->Playing ? mpPlaying : mpStopped; }

private:
  std::shared_ptr<TStandInState> FS;
  const std::map<std::string, int64_t>& FLengths;
};

// A window whose result files get stand-in players; files are known by the
// lengths given to them, any other fails to open.
class StandIns : public ::testing::Test {
protected:
  void SetUp() override {
    W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
    F = &W.Open();
    W.Tick(0);
    F->FMakePlayer = [this] {
      Players.push_back(std::make_shared<TStandInState>());
      return std::make_unique<TStandIn>(Players.back(), Lengths);
    };
  }
  // Result files with players, as after a stop.
  void Results(const std::vector<std::pair<std::string, int64_t>>& Files) {
    F->FResultFiles.clear();
    for (const auto& [Name, Length] : Files) {
      F->FResultFiles.push_back(Name);
      if (Length >= 0) Lengths[Name] = Length;
    }
    F->CreatePlayersForResultFiles();
    F->UpdateControls();
  }
  bool Play() { return ExecuteAction(F->ui->APlay); }
  bool StopPlay() { return ExecuteAction(F->ui->AStopPlay); }
  std::string LogText() const { return ReadFileText(Log().FileName()); }

  std::map<std::string, int64_t> Lengths;
  std::vector<std::shared_ptr<TStandInState>> Players;  // in the order made
  TSimWindow W;  // last: its window goes first
  TTestMain* F = nullptr;
};

struct TLabelCase {
  const char* Name;
  int64_t Position, Length;
  const char* Text;
};

void PrintTo(const TLabelCase& C, std::ostream* Os) { *Os << C.Name; }

class TimeLabel : public StandIns, public ::testing::WithParamInterface<TLabelCase> {};

// While playing, the label shows the first file's position and length as
// times of day, each tick showing what the gauge held from the tick before.
TEST_P(TimeLabel, ShowsPositionAndLengthOfTheFirstFile) {
  const TLabelCase& C = GetParam();
  Results({{"/r/a.wav", C.Length}, {"/r/b.wav", 2 * C.Length + 5000}});
  ASSERT_TRUE(Play());
  ASSERT_EQ(F->State(), ssPlaying);
  Players[0]->Position = C.Position;
  Players[1]->Position = 1;  // the second file has no say
  F->tmrProgressTimer();
  F->tmrProgressTimer();
  EXPECT_EQ(F->ui->lblTime->text().toStdString(), C.Text);
  EXPECT_EQ(F->ui->guaProgress->Progress(), C.Position);
  EXPECT_EQ(F->ui->guaProgress->MaxValue(), C.Length);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, TimeLabel, ::testing::Values(
  TLabelCase{"OneMinuteFive",  65000,    180000,   "00:01:05 | 00:03:00"},
  TLabelCase{"SecondsCutDown", 1999,     59999,    "00:00:01 | 00:00:59"},
  TLabelCase{"Start",          0,        1000,     "00:00:00 | 00:00:01"},
  TLabelCase{"ThreeHours",     10773000, 10800000, "02:59:33 | 03:00:00"},
  TLabelCase{"HoursOfADay",    3600000,  90000000, "01:00:00 | 01:00:00"}
), [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

struct TSeekCase {
  const char* Name;
  int X, Width;
  int64_t Maximum, Target;
};

void PrintTo(const TSeekCase& C, std::ostream* Os) { *Os << C.Name; }

class TimeLineSeek : public StandIns, public ::testing::WithParamInterface<TSeekCase> {};

// X × maximum ÷ width, to the nearest, halves to the even neighbour; every
// player goes there whatever its own length.
TEST_P(TimeLineSeek, SendsEveryPlayerToTheSamePlace) {
  const TSeekCase& C = GetParam();
  Results({{"/r/a.wav", C.Maximum}, {"/r/b.wav", C.Maximum + 1000}});
  F->ui->pnlTimeLine->setFixedWidth(C.Width);
  F->pbrPlayMouseDown(Qt::LeftButton, C.X, 8);
  EXPECT_EQ(Players[0]->Position, C.Target);
  EXPECT_EQ(Players[1]->Position, C.Target);
  EXPECT_EQ(F->State(), ssIdle);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, TimeLineSeek, ::testing::Values(
  TSeekCase{"Middle",          200, 400, 60000,    30000},
  TSeekCase{"HalfDownToEven",  1,   400, 1000,     2},
  TSeekCase{"HalfUpToEven",    3,   400, 1000,     8},
  TSeekCase{"HalfUpToEven2",   7,   400, 1000,     18},
  TSeekCase{"NotHalf",         2,   300, 1000,     7},
  TSeekCase{"ThreeHours",      399, 400, 10800000, 10773000},
  TSeekCase{"LongestGauge",    399, 400, 2147483647, 2142114938},
  TSeekCase{"LeftEdge",        0,   400, 60000,    0},
  TSeekCase{"RightEdge",       400, 400, 60000,    60000}
), [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

// A press on the label over the gauge, on the gauge and on the panel: each
// reaches the seek with X from the time line's left edge.
TEST_F(StandIns, PressesAnywhereOnTheTimeLineSeek) {
  Results({{"/r/a.wav", 60000}});
  F->ui->pnlTimeLine->setFixedWidth(400);
  F->resize(700, 560);
  F->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(F));
  QWidget* Parts[] = {F->ui->lblTimeline, F->ui->guaProgress, F->ui->pnlTimeLine};
  int64_t Expected[] = {30000, 15000, 45000};
  int X[] = {200, 100, 300};
  for (int I = 0; I < 3; ++I) {
    const QPoint At = Parts[I]->mapFrom(F->ui->pnlTimeLine, QPoint(X[I], 8));
    QTest::mousePress(Parts[I], I == 1 ? Qt::RightButton : Qt::LeftButton, {}, At);
    EXPECT_EQ(Players[0]->Position, Expected[I]) << Parts[I]->objectName().toStdString();
  }
  F->hide();
}

// Idle: a press moves the players without playing them, the gauge shows it
// at the next tick. Playing: they go on from there, all of them.
TEST_F(StandIns, APressSeeksAndPlaysOnlyWhatWasPlaying) {
  Results({{"/r/a.wav", 60000}, {"/r/b.wav", 90000}});
  F->ui->pnlTimeLine->setFixedWidth(400);
  F->pbrPlayMouseDown(Qt::LeftButton, 100, 8);
  EXPECT_FALSE(Players[0]->Playing);
  EXPECT_FALSE(Players[1]->Playing);
  EXPECT_EQ(F->ui->guaProgress->Progress(), 0);
  F->tmrProgressTimer();
  EXPECT_EQ(F->ui->guaProgress->Progress(), 15000);

  ASSERT_TRUE(Play());
  F->pbrPlayMouseDown(Qt::LeftButton, 300, 8);
  EXPECT_EQ(F->State(), ssPlaying);
  for (const auto& P : Players) {
    EXPECT_TRUE(P->Playing);
    EXPECT_EQ(P->Position, 45000);
    EXPECT_EQ(P->Calls.back(), "Play");
  }
}

// The first file's end stops every player, even a longer second one, and the
// window is idle; play then starts the first from its beginning and the
// second where it stopped. A stop in the middle is continued from there.
TEST_F(StandIns, TheFirstFileEndsPlaybackForAll) {
  Results({{"/r/a.wav", 1000}, {"/r/b.wav", 3000}});
  ASSERT_TRUE(Play());
  Players[0]->Position = 600;
  Players[1]->Position = 600;
  F->tmrProgressTimer();
  EXPECT_EQ(F->State(), ssPlaying);
  Players[0]->Position = 1000;
  F->tmrProgressTimer();
  EXPECT_EQ(F->State(), ssIdle);
  EXPECT_FALSE(Players[0]->Playing);
  EXPECT_FALSE(Players[1]->Playing);
  EXPECT_EQ(F->ui->guaProgress->Progress(), 1000);

  ASSERT_TRUE(Play());
  EXPECT_EQ(Players[0]->Position, 0);
  EXPECT_EQ(Players[1]->Position, 600);
  Players[0]->Position = 400;
  ASSERT_TRUE(StopPlay());
  EXPECT_EQ(F->State(), ssIdle);
  EXPECT_FALSE(Players[0]->Playing);
  ASSERT_TRUE(Play());
  EXPECT_EQ(Players[0]->Position, 400);
  EXPECT_TRUE(Players[0]->Playing);
}

// Playing shows "Стоп" where "Проиграть" was, and "Запись" cannot be used;
// the stop gives the idle picture back.
TEST_F(StandIns, PlayAndStopSwapTheButtons) {
  Results({{"/r/a.wav", 1000}});
  const Ui::TfrmMain& U = *F->ui;
  auto Vis = [&](QWidget* Wd) { return Wd->isVisibleTo(F); };
  ASSERT_TRUE(Vis(U.btnPlay));
  ASSERT_TRUE(U.btnPlay->isEnabled());
  U.btnPlay->click();
  EXPECT_EQ(F->State(), ssPlaying);
  EXPECT_FALSE(Vis(U.btnPlay));
  EXPECT_TRUE(Vis(U.btnStopPlay));
  EXPECT_FALSE(U.btnRecord->isEnabled());
  EXPECT_TRUE(Vis(U.pnlTimeLine));
  U.btnStopPlay->click();
  EXPECT_EQ(F->State(), ssIdle);
  EXPECT_TRUE(Vis(U.btnPlay));
  EXPECT_FALSE(Vis(U.btnStopPlay));
  EXPECT_TRUE(U.btnRecord->isEnabled());
  EXPECT_FALSE(Players[0]->Playing);
}

TEST_F(StandIns, PlayWithoutResultsDoesNothing) {
  Results({});
  F->APlayExecute();
  EXPECT_EQ(F->State(), ssIdle);
  F->AStopPlayExecute();
  F->pbrPlayMouseDown(Qt::LeftButton, 10, 1);
  F->tmrProgressTimer();
  EXPECT_EQ(F->State(), ssIdle);
  EXPECT_TRUE(Players.empty());
}

// A file that cannot be opened ends the making of players, with a log entry;
// play starts the players made before it.
TEST_F(StandIns, AFileThatCannotBeOpenedEndsTheMakingOfPlayers) {
  Results({{"/r/a.wav", 1000}, {"/r/gone.wav", -1}, {"/r/c.wav", 1000}});
  EXPECT_NE(LogText().find("TfrmMain CreatePlayersForResultFiles: \"/r/gone.wav\": cannot open the file"),
            std::string::npos);
  ASSERT_EQ(Players.size(), 2u);  // the third was never made
  EXPECT_TRUE(Players[1]->Freed);
  EXPECT_NE(F->PlayerOf(0), nullptr);
  EXPECT_EQ(F->PlayerOf(1), nullptr);
  EXPECT_EQ(F->PlayerOf(2), nullptr);
  ASSERT_TRUE(Play());
  EXPECT_TRUE(Players[0]->Playing);
}

// The next recording and the window's end free the players; a close while
// playing stops them first.
TEST_F(StandIns, PlayersLiveUntilTheNextRecordingOrTheEnd) {
  F->ui->edtFileName->setText("one");
  ASSERT_TRUE(F->StartRecord());
  QTest::qWait(300);
  Lengths[W.RecordsDir + "one.wav"] = 300;
  F->StopRecord();
  ASSERT_EQ(Players.size(), 1u);
  EXPECT_EQ(Players[0]->File, W.RecordsDir + "one.wav");
  EXPECT_EQ(F->ui->guaProgress->MaxValue(), 300);

  F->ui->edtFileName->setText("two");
  ASSERT_TRUE(F->StartRecord());
  EXPECT_TRUE(Players[0]->Freed);
  QTest::qWait(300);
  Lengths[W.RecordsDir + "two.wav"] = 300;
  F->StopRecord();
  ASSERT_EQ(Players.size(), 2u);
  ASSERT_TRUE(Play());
  auto Last = Players[1];
  W.Close();
  EXPECT_EQ(Last->Calls.back(), "Stop");
  EXPECT_TRUE(Last->Freed);
}

TEST_F(StandIns, CommandLineModeMakesNoPlayers) {
  auto Make = F->FMakePlayer;
  auto& G = W.Open({"host"});
  G.FMakePlayer = Make;
  W.Tick(0);
  G.ui->edtFileName->setText("host");
  ASSERT_TRUE(G.StartRecord());
  QTest::qWait(300);
  G.StopRecord();
  EXPECT_EQ(G.ResultFiles().size(), 1u);
  EXPECT_EQ(G.PlayerOf(0), nullptr);
  EXPECT_TRUE(Players.empty());
}

// A merge takes the files from their players and gives them back; a merge
// that went through has deleted them, and the convert action then plays the
// merged file.
TEST_F(StandIns, MergingClosesThePlayersAndOpensThemAgain) {
  const std::string A = W.RecordsDir + "m_1.wav", B = W.RecordsDir + "m_2.wav";
  {
    TWAVFile Wav(A, 1, 44100, 16);
    const std::vector<int16_t> S(4410, 100);
    Wav.Write(S.data(), static_cast<int32_t>(S.size() * 2));
    Wav.Finish();
  }
  std::ofstream(B, std::ios::binary) << "RIFF junk";  // the merge refuses it
  Results({{A, 100}, {B, 100}});
  F->ui->edtFileName->setText(QString::fromStdString(W.RecordsDir + "m.wav"));
  EXPECT_EQ(F->MergeResultFiles(), "");
  ASSERT_EQ(W.Boxes.size(), 1u);  // "Warning": the second input
  for (const auto& P : Players) {
    ASSERT_GE(P->Calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(P->Calls.end() - 2, P->Calls.end()), (std::vector<std::string>{"Close", "Open"}));
  }
  EXPECT_EQ(F->State(), ssIdle);

  // A merge that succeeds, from the convert action.
  {
    TWAVFile Wav(B, 1, 44100, 16);
    const std::vector<int16_t> S(8820, 200);
    Wav.Write(S.data(), static_cast<int32_t>(S.size() * 2));
    Wav.Finish();
  }
  Lengths[W.RecordsDir + "m.wav"] = 200;
  std::vector<TMPModes> During;  // of the two players while the merge works
  F->DuringPostProcessing = [&] {
    for (size_t I = 0; I < 2; ++I)
      if (F->State() == ssTotaling) During.push_back(F->PlayerOf(I) ? F->PlayerOf(I)->Mode() : mpPlaying);
  };
  F->ui->rbSingleFile->setChecked(true);
  F->AConvertExecute();
  F->DuringPostProcessing = nullptr;
  ASSERT_EQ(F->ResultFiles(), std::vector<std::string>{W.RecordsDir + "m.wav"});
  EXPECT_TRUE(Players[0]->Freed);
  EXPECT_TRUE(Players[1]->Freed);
  ASSERT_EQ(Players.size(), 3u);
  EXPECT_EQ(Players[2]->File, W.RecordsDir + "m.wav");
  EXPECT_EQ(F->PlayerOf(0)->Length(), 200);
  EXPECT_EQ(F->ui->guaProgress->MaxValue(), 200);
  ASSERT_FALSE(During.empty());
  for (TMPModes M : During) EXPECT_EQ(M, mpNotReady);
}

// ---------------------------------------------------------------- real players on a sound server

void ToneWav(const std::string& Name, double Freq, double Seconds, uint32_t Rate = 44100, uint16_t Channels = 1) {
  const auto S = sig::SinePcm(static_cast<size_t>(Seconds * Rate), Channels, Rate, Freq, -12);
  TWAVFile Wav(Name, Channels, Rate, 16);
  Wav.Write(S.data(), static_cast<int32_t>(S.size() * 2));
  Wav.Finish();
}

// The null output (the loopback row) and nothing else; the monitor of the
// output is recorded.
class ServerPlayback : public ::testing::Test {
protected:
  void SetUp() override {
    Server.UseForThisProcess();
    ASSERT_TRUE(Server.Sync());
    W = std::make_unique<TPulseWindow>();
    F = &W->Open();
    Monitor = std::make_unique<TMonitorRecorder>(Server.DefaultSink() + ".monitor");
    ASSERT_TRUE(Monitor->WaitFrames(4410));
  }
  void TearDown() override {
    Monitor.reset();
    W.reset();
  }
  void Results(const std::vector<std::string>& Files) {
    F->FResultFiles = Files;
    F->CreatePlayersForResultFiles();
    F->UpdateControls();
  }
  // Serves the window until Done holds (at most 15 s).
  bool ServeUntil(const std::function<bool()>& Done) {
    for (int I = 0; I < 1500 && !Done(); ++I) QTest::qWait(10);
    return Done();
  }
  std::vector<double> Heard(double From, double To) const { return Monitor->Heard(From, To); }
  static bool Sounds(const std::vector<double>& X, double Freq) { return TMonitorRecorder::Sounds(X, Freq); }

  TPulseServer Server;
  std::unique_ptr<TPulseWindow> W;
  TTestMain* F = nullptr;
  std::unique_ptr<TMonitorRecorder> Monitor;
};

// Two files of different tones and lengths: both heard at once, the loopback
// row's meter moves with them, and the first file's end stops both and
// leaves the window idle with the time line full.
TEST_F(ServerPlayback, TwoFilesPlayTogetherUntilTheFirstEnds) {
  ToneWav(W->Dir / "a.wav", 440, 1.5);
  ToneWav(W->Dir / "b.wav", 1000, 3.0, 48000, 2);
  Results({W->Dir / "a.wav", W->Dir / "b.wav"});
  ASSERT_EQ(F->DevicePanels().size(), 1u);  // the output, in loopback
  F->show();  // meters are read only on the screen
  TGauge* Meter = F->DevicePanels()[0].Meter;
  int Quiet = 0;
  for (int I = 0; I < 10; ++I) {
    QTest::qWait(50);
    Quiet = std::max(Quiet, Meter->Progress());
  }
  Monitor->Clear();
  ASSERT_TRUE(ExecuteAction(F->ui->APlay));
  EXPECT_EQ(F->State(), ssPlaying);
  int Loud = 0;
  ASSERT_TRUE(ServeUntil([&] {
    Loud = std::max(Loud, Meter->Progress());
    return F->State() == ssIdle;
  }));
  EXPECT_LT(Quiet, Meter->MaxValue() / 20);
  EXPECT_GT(Loud, Meter->MaxValue() / 4) << "the loopback row does not hear the playback";
  EXPECT_EQ(F->PlayerOf(0)->Position(), 1500);
  EXPECT_EQ(F->PlayerOf(1)->Mode(), mpStopped);
  EXPECT_LT(F->PlayerOf(1)->Position(), 2000);
  EXPECT_EQ(F->ui->guaProgress->Progress(), 1500);
  EXPECT_EQ(F->ui->lblTime->text().toStdString(), "00:00:01 | 00:00:01");
  const auto Both = Heard(0.2, 1.2);
  EXPECT_TRUE(Sounds(Both, 440));
  EXPECT_TRUE(Sounds(Both, 1000));
}

// A press on the middle of the time line while playing sends both players
// there, and playback goes on to the end.
TEST_F(ServerPlayback, ASeekWhilePlayingGoesOnFromThere) {
  ToneWav(W->Dir / "a.wav", 440, 4.0);
  ToneWav(W->Dir / "b.wav", 1000, 5.0);
  Results({W->Dir / "a.wav", W->Dir / "b.wav"});
  ASSERT_TRUE(ExecuteAction(F->ui->APlay));
  ASSERT_TRUE(ServeUntil([&] { return F->ui->guaProgress->Progress() >= 300; }));
  const int Width = F->ui->pnlTimeLine->width();
  F->pbrPlayMouseDown(Qt::LeftButton, Width / 2, 8);
  EXPECT_EQ(F->State(), ssPlaying);
  const int64_t Target = (int64_t{Width / 2} * 4000 + Width / 2) / Width;
  for (size_t I = 0; I < 2; ++I) {
    EXPECT_GE(F->PlayerOf(I)->Position(), Target - 1);
    EXPECT_EQ(F->PlayerOf(I)->Mode(), mpPlaying);
  }
  ASSERT_TRUE(ServeUntil([&] { return F->State() == ssIdle; }));
  EXPECT_EQ(F->ui->guaProgress->Progress(), 4000);
}

TEST_F(ServerPlayback, AnMp3ResultIsHeard) {
  std::string Out;
  if (RunProgram({"sh", "-c", "command -v lame"}, {}, Out) != 0) GTEST_SKIP() << "no lame encoder";
  ToneWav(W->Dir / "m.wav", 1000, 1.0);
  ASSERT_EQ(RunProgram({"lame", "--quiet", W->Dir / "m.wav", W->Dir / "m.mp3"}, {}, Out, 30000), 0) << Out;
  Results({W->Dir / "m.mp3"});
  EXPECT_EQ(F->ui->guaProgress->MaxValue(), 1000);
  Monitor->Clear();
  ASSERT_TRUE(ExecuteAction(F->ui->APlay));
  ASSERT_TRUE(ServeUntil([&] { return F->State() == ssIdle; }));
  EXPECT_TRUE(Sounds(Heard(0.1, 0.8), 1000));
}

// The second of three files is no sound file: the log says why, and play
// starts the first alone.
TEST_F(ServerPlayback, AFileThatCannotBeOpenedLeavesTheOnesBefore) {
  ToneWav(W->Dir / "a.wav", 440, 2.0);
  std::ofstream(W->Dir / "b.wav", std::ios::binary) << "not a sound file";
  ToneWav(W->Dir / "c.wav", 1000, 2.0);
  Results({W->Dir / "a.wav", W->Dir / "b.wav", W->Dir / "c.wav"});
  EXPECT_NE(ReadFileText(Log().FileName())
                .find("TfrmMain CreatePlayersForResultFiles: \"" + W->Dir / "b.wav" + "\": UWAV.@137-551@: "),
            std::string::npos);
  ASSERT_NE(F->PlayerOf(0), nullptr);
  EXPECT_EQ(F->PlayerOf(1), nullptr);
  EXPECT_EQ(F->PlayerOf(2), nullptr);
  Monitor->Clear();
  ASSERT_TRUE(ExecuteAction(F->ui->APlay));
  EXPECT_EQ(F->PlayerOf(0)->Mode(), mpPlaying);
  ASSERT_TRUE(ServeUntil([&] { return F->ui->guaProgress->Progress() >= 1000; }));
  const auto X = Heard(0.1, 0.6);
  EXPECT_TRUE(Sounds(X, 440));
  EXPECT_FALSE(Sounds(X, 1000));
  ASSERT_TRUE(ExecuteAction(F->ui->AStopPlay));
  EXPECT_EQ(F->State(), ssIdle);
}

}  // namespace
