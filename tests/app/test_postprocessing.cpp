// Starting and stopping from the window when things go wrong or overlap:
// clicks while the stop merges and encodes, the convert action on results
// that were kept apart, a start that fails partway, names below folders that
// do not exist yet, and devices that leave no file.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "AppTestSupport.h"
#include "FileSizeLimit.h"
#include "UActionLink.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "ULog.h"
#include "UPaths.h"
#include "UWAV.h"
#include "ui_UMain.h"

namespace {

// A stand-in for the encoder: copies the WAV name (last but one argument) to
// the MP3 name (last), after a pause long enough for the window to be served
// several times, and counts its runs.
std::string StandInEncoder(TSimWindow& W) {
  const std::string Folder = W.Dir / "enc/";
  ForceDirectories(Folder);
  const std::string Script = Folder + "lame";
  std::ofstream(Script) << "#!/bin/sh\n"
                           "for a; do wav=$mp3; mp3=$a; done\n"
                           "sleep 0.3\n"
                           "echo run >> \"$(dirname \"$0\")/runs\"\n"
                           "cp \"$wav\" \"$mp3\"\n";
  chmod(Script.c_str(), 0755);
  return Folder;
}

int EncoderRuns(const std::string& Folder) {
  std::ifstream In(Folder + "runs");
  int N = 0;
  for (std::string Line; std::getline(In, Line);) ++N;
  return N;
}

TTestMain& OpenWithMics(TSimWindow& W, int Count) {
  for (int I = 1; I <= Count; ++I)
    W.AddEndpoint("mic" + std::to_string(I), "Mic " + std::to_string(I), "A", eCapture, 0.1f * float(I));
  auto& F = W.Open();
  for (int R = 0; R < Count; ++R) W.Tick(R);
  return F;
}

void Record(TTestMain& F, const std::string& Name, int Ms = 400) {
  F.ui->edtFileName->setText(QString::fromStdString(Name));
  ASSERT_TRUE(ExecuteAction(F.ui->ARecord));
  ASSERT_EQ(F.State(), ssRecording);
  QTest::qWait(Ms);
  ASSERT_TRUE(ExecuteAction(F.ui->AStopRecord));
}

}  // namespace

TEST(PostProcessing, ClicksWhileTheStopMergesAndEncodesChangeNothing) {
  // The merge and the encoder serve the window; every action the user (or the
  // host) could fire then must leave the running stop alone.
  TSimWindow W;
  W.EncoderFolder = StandInEncoder(W);
  auto& F = OpenWithMics(W, 2);
  F.ui->cbMp3->setChecked(true);
  ASSERT_TRUE(F.ui->rbSingleFile->isChecked());

  Ui::TfrmMain& U = *F.ui;
  const std::map<std::string, QAction*> Actions = {{"ARecord", U.ARecord}, {"APlay", U.APlay},
                                                   {"AStopPlay", U.AStopPlay}, {"AConvert", U.AConvert},
                                                   {"AStopRecord", U.AStopRecord}};
  std::set<TRecorderState> StatesSeen;
  std::set<std::string> Ran;
  bool Inside = false;
  F.DuringPostProcessing = [&] {
    if (Inside) return;
    Inside = true;
    StatesSeen.insert(F.State());
    for (const auto& [Name, Action] : Actions)
      if (ExecuteAction(Action)) Ran.insert(Name);
    for (QPushButton* B : {U.btnRecord, U.btnConvert, U.btnPlay}) B->click();
    Inside = false;
  };
  Record(F, "talk", 500);
  F.DuringPostProcessing = nullptr;

  EXPECT_EQ(StatesSeen, (std::set<TRecorderState>{ssTotaling, ssConverting}));
  // Only the two stop actions may run: each acts only in its own state.
  for (const char* Name : {"ARecord", "APlay", "AConvert"}) EXPECT_EQ(Ran.count(Name), 0u) << Name;
  EXPECT_EQ(EncoderRuns(W.EncoderFolder), 1);
  const std::string D = W.RecordsDir;
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{D + "talk.mp3"});
  EXPECT_EQ(F.ResultName(), D + "talk_1.wav:_2");
  EXPECT_EQ(F.State(), ssIdle);
  for (int I = 0; I < F.DeviceManager()->Count(); ++I) {
    EXPECT_EQ(F.DeviceManager()->Devices(I)->RecThread().FileName(), "") << I;
    EXPECT_FALSE(F.DeviceManager()->Devices(I)->RecThread().Paused()) << I;
  }
  EXPECT_TRUE(W.Boxes.empty());
}

TEST(PostProcessing, ConvertActionMergesUnderTheNormalisedNameAndTheResultsFollow) {
  TSimWindow W;
  W.EncoderFolder = StandInEncoder(W);
  auto& F = OpenWithMics(W, 2);
  F.ui->rbMultiplyFiles->click();
  Record(F, "talk");
  const std::string D = W.RecordsDir;
  ASSERT_EQ(F.ResultFiles(), (std::vector<std::string>{D + "talk_1.wav", D + "talk_2.wav"}));

  // The user then chooses one file and types a bare name into the box.
  F.ui->rbSingleFile->click();
  F.ui->edtFileName->setText("other");
  ASSERT_TRUE(ExecuteAction(F.ui->AConvert));
  EXPECT_TRUE(FileExists(D + "other.wav"));
  EXPECT_TRUE(FileExists(D + "other.mp3"));
  EXPECT_FALSE(FileExists(D + "talk_1.wav"));
  EXPECT_FALSE(FileExists(D + "talk_2.wav"));
  // The per-device files are gone: the results name the merged file.
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{D + "other.wav"});
  ASSERT_EQ(W.Boxes.size(), 1u);
  EXPECT_EQ(W.Boxes[0].Text, "Конвертирование завершено.");
}

TEST(PostProcessing, AStartThatFailsPartwayTakesEveryDeviceBack) {
  // Devices start from the last row up: mic3 records, then mic2 fails.
  TSimWindow W;
  auto& F = OpenWithMics(W, 3);
  F.ui->rbMultiplyFiles->click();
  W.Sim->FailCall("SetMute", E_FAIL, TSimFail::Throw, L"mic2");
  F.ui->edtFileName->setText("broken");
  ExecuteAction(F.ui->ARecord);

  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_EQ(F.ResultName(), "");
  for (int I = 0; I < F.DeviceManager()->Count(); ++I) {
    const TRecThread& T = F.DeviceManager()->Devices(I)->RecThread();
    EXPECT_EQ(T.FileName(), "") << I;
    EXPECT_FALSE(T.Paused()) << I;
  }
  for (int N = 1; N <= 3; ++N) EXPECT_FALSE(FileExists(W.RecordsDir + "broken_" + std::to_string(N) + ".wav")) << N;
  // The error is reported as before, with its whole chain.
  EXPECT_NE(ReadFileText(W.ErrorLogPath()).find("UMain.@108-381@: UMain.@110-436@: UDevice.@15-59@: "),
            std::string::npos);

  // And the next start works.
  W.Sim->ClearFailures();
  Record(F, "fine");
  EXPECT_EQ(F.ResultFiles().size(), 3u);
}

TEST(PostProcessing, ANameBelowMissingFoldersMakesThem) {
  TSimWindow W;
  auto& F = OpenWithMics(W, 1);
  Record(F, "sub/deeper/talk");
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{W.RecordsDir + "sub/deeper/talk.wav"});
  EXPECT_TRUE(FileExists(W.RecordsDir + "sub/deeper/talk.wav"));
  EXPECT_TRUE(W.Boxes.empty());
  EXPECT_FALSE(F.ui->lblErrors->isVisibleTo(&F));
}

TEST(PostProcessing, DevicesThatLeftNoFileAreNamedAtTheStop) {
  // A regular file where the folder should be: nothing can be created below it.
  struct {
    const char* Case;
    bool CommandLine;
  } Cases[] = {{"normal mode: a box names the devices", false}, {"command-line mode: no box", true}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TSimWindow W;
    W.AddEndpoint("mic1", "Микрофон", "A", eCapture, 0.2f);
    W.AddEndpoint("mic2", "Line In", "B", eCapture, 0.2f);
    auto& F = W.Open(C.CommandLine ? std::vector<std::string>{"host"} : std::vector<std::string>{});
    W.Tick(0);
    W.Tick(1, false);
    std::ofstream(W.RecordsDir + "blocker") << "x";
    Record(F, "blocker/talk");
    EXPECT_TRUE(F.ResultFiles().empty());
    EXPECT_TRUE(F.ui->lblErrors->isVisibleTo(&F));
    if (C.CommandLine) {
      EXPECT_TRUE(W.Boxes.empty());
    } else {
      ASSERT_EQ(W.Boxes.size(), 1u);
      EXPECT_EQ(W.Boxes[0].Caption, "Внимание");
      EXPECT_NE(W.Boxes[0].Text.find("Микрофон"), std::string::npos) << W.Boxes[0].Text;
      EXPECT_EQ(W.Boxes[0].Text.find("Line In"), std::string::npos) << W.Boxes[0].Text;
    }
  }
}

TEST(PostProcessing, AFileThatCannotBeCreatedShowsWhileTheRecordingGoesOn) {
  TSimWindow W;
  auto& F = OpenWithMics(W, 1);
  std::ofstream(W.RecordsDir + "blocker") << "x";
  F.ui->edtFileName->setText("blocker/talk");
  ASSERT_TRUE(ExecuteAction(F.ui->ARecord));
  const TRecThread& T = F.DeviceManager()->Devices(0)->RecThread();
  ASSERT_TRUE(QTest::qWaitFor([&] { return T.FileFailureCount() > 0; }, 5000));
  EXPECT_FALSE(F.ui->lblErrors->isVisibleTo(&F));
  F.tmrProgressTimer();
  EXPECT_TRUE(F.ui->lblErrors->isVisibleTo(&F));
  EXPECT_EQ(F.State(), ssRecording);
  ASSERT_TRUE(ExecuteAction(F.ui->AStopRecord));
}

TEST(PostProcessing, AFileEndedByAFullDiskIsKeptAndNamedAtTheStop) {
  TSimWindow W;
  auto& F = OpenWithMics(W, 1);
  {
    // Room for a little more than a quarter of a second of stereo audio.
    TFileSizeLimit Full(46 + 50001);  // not a whole number of frames
    Record(F, "full", 800);
  }
  const std::string Name = W.RecordsDir + "full.wav";
  ASSERT_EQ(F.ResultFiles(), std::vector<std::string>{Name});
  TWAVFile Wav(Name);
  EXPECT_GE(Wav.DataSize(), 17640 * 2);  // the rate converter writes in tenths of a second
  EXPECT_LE(Wav.DataSize(), 50001);
  EXPECT_EQ(Wav.DataSize() % 4, 0);  // whole stereo frames
  EXPECT_EQ(uint64_t(Wav.DataSize()) + 46, std::filesystem::file_size(Name));
  EXPECT_TRUE(F.ui->lblErrors->isVisibleTo(&F));
  ASSERT_EQ(W.Boxes.size(), 1u);
  EXPECT_NE(W.Boxes[0].Text.find("Запись прервана, файлы сохранены не полностью:\nMic 1"), std::string::npos)
      << W.Boxes[0].Text;
}

// A device whose capture thread is held up (here at its stream, which the
// simulated back end holds; one blocked in a write that does not return
// would be the same) does not hold up the stop: after a bounded wait its file
// counts as cut short and stays out of the results, the others' results are
// there, and the stop goes on.
TEST(PostProcessing, AStopDoesNotWaitOnAHeldUpThread) {
  TSimWindow W;
  W.Sim->SetGateTimeout(std::chrono::seconds(30));
  auto& F = OpenWithMics(W, 2);
  F.ui->rbMultiplyFiles->setChecked(true);
  W.Sim->SetStepping(L"mic2", true);
  ASSERT_TRUE(W.Sim->WaitCycle(L"mic2"));
  F.ui->edtFileName->setText("held");
  ASSERT_TRUE(ExecuteAction(F.ui->ARecord));
  // One pass: it takes up its name and starts its file; then it is held.
  W.Sim->Step(L"mic2");
  ASSERT_TRUE(W.Sim->WaitCycle(L"mic2"));
  QTest::qWait(300);
  ASSERT_TRUE(ExecuteAction(F.ui->AStopRecord));
  EXPECT_EQ(W.Sim->GateTimeouts(), 0) << "the stop waited until the thread was let go";
  EXPECT_EQ(F.State(), ssIdle);
  ASSERT_EQ(F.FResultFiles.size(), 1u);
  EXPECT_NE(F.FResultFiles[0].find("held_1"), std::string::npos) << F.FResultFiles[0];
  ASSERT_EQ(W.Boxes.size(), 1u);
  EXPECT_NE(W.Boxes[0].Text.find("Запись прервана, файлы сохранены не полностью:\nMic 2"), std::string::npos)
      << W.Boxes[0].Text;
  EXPECT_NE(ReadFileText(Log().FileName()).find("TfrmMain StopRecord: mic2 has not completed its file"),
            std::string::npos);
  // Let go, it completes its file as any other.
  W.Sim->SetStepping(L"mic2", false);
  std::vector<std::string> Files;
  ASSERT_TRUE(F.DeviceManager()->DeviceByID("mic2")->GetRecordedFiles(&Files));
  ASSERT_EQ(Files.size(), 1u);
  EXPECT_TRUE(FileExists(Files[0]));
}
