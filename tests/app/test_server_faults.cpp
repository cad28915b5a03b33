// The window on a private sound server that fails under it: a server that
// restarts during a recording, and one that stops answering.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "AppTestSupport.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"
#include "UActionLink.h"
#include "UDeviceManager.h"
#include "ULog.h"
#include "ui_UMain.h"

namespace {

// Two tone sources and the null output (the loopback row): rows tone_440,
// tone_1000, vocatra_out.
class ServerFaults : public ::testing::Test {
protected:
  void SetUp() override {
    Server.UseForThisProcess();
    Server.AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz");
    Server.AddToneSource("tone_1000", 44100, 1, 1000, "Tone 1000 Hz");
    ASSERT_TRUE(Server.Sync());
    W = std::make_unique<TPulseWindow>();
    F = &W->Open();
    ASSERT_EQ(F->DevicePanels().size(), 3u);
    ASSERT_EQ(F->DeviceManager()->Devices(0)->GetID(), "tone_440");
    ASSERT_EQ(F->DeviceManager()->Devices(1)->GetID(), "tone_1000");
  }
  void TearDown() override { W.reset(); }

  // Serves the window's events until Done holds (at most 15 s).
  bool ServeUntil(const std::function<bool()>& Done) {
    for (int I = 0; I < 1500 && !Done(); ++I) QTest::qWait(10);
    return Done();
  }
  // Both tones heard, and past the sources' start-up bursts.
  bool TonesFlowing() {
    bool Heard = ServeUntil([&] {
      return F->DeviceManager()->Devices(0)->GetAmplitude() > 0.1f &&
             F->DeviceManager()->Devices(1)->GetAmplitude() > 0.1f;
    });
    QTest::qWait(2500);
    return Heard;
  }
  // Records the two tone rows into separate files.
  void StartRecording(const std::string& Name) {
    W->Tick(0);
    W->Tick(1);
    W->Tick(2, false);
    F->ui->rbMultiplyFiles->click();
    F->ui->edtFileName->setText(QString::fromStdString(Name));
    ASSERT_TRUE(ExecuteAction(F->ui->ARecord));
  }

  TPulseServer Server;
  std::unique_ptr<TPulseWindow> W;
  TTestMain* F = nullptr;
};

// A header whose sizes agree with the file: the file was finished.
bool CompleteWav(const std::string& Name) {
  const auto B = ReadFileBytes(Name);
  return B.size() >= 46 && ReadLE32(B, 4) == B.size() - 8 && ReadLE32(B, 42) == B.size() - 46;
}

double ToneOf(const std::string& Name, double& Seconds) {
  const sig::TWav Wav = sig::ReadWav(Name);
  const auto Samples = sig::AsPcm16(Wav.Data);
  const auto X = sig::Channel(Samples, Wav.Format.nChannels, 0);
  Seconds = Wav.Format.nSamplesPerSec ? double(X.size()) / Wav.Format.nSamplesPerSec : 0.0;
  return X.size() > 4410 ? sig::ZeroCrossingFrequency(X, 2205, X.size() - 2205, Wav.Format.nSamplesPerSec) : 0.0;
}

}  // namespace

// The server is killed and started anew during a recording. The recording
// ends cleanly when it is stopped (both files finished and listed, the failed
// calls logged); the device timer's next tick rebuilds the rows for the new
// server, ticks kept, and the next recording holds both tones.
TEST_F(ServerFaults, ARecordingThroughARestartEndsCleanlyAndTheNextOneHasTheTones) {
  ASSERT_TRUE(TonesFlowing());
  StartRecording("before");
  QTest::qWait(1500);
  Server.Restart();
  for (int Row : {0, 1})
    ASSERT_TRUE(ServeUntil([&] { return F->DeviceManager()->Devices(Row)->RecThread().EndedByFailedCall(); }));
  ASSERT_TRUE(ExecuteAction(F->ui->AStopRecord));
  const std::vector<std::string> Before = F->FResultFiles;
  ASSERT_EQ(Before.size(), 2u);
  for (const auto& Name : Before) {
    SCOPED_TRACE(Name);
    EXPECT_TRUE(CompleteWav(Name));
    double Seconds = 0;
    ToneOf(Name, Seconds);
    EXPECT_GT(Seconds, 1.0);
  }
  const std::string LogText = ReadFileText(Log().FileName());
  for (const char* Id : {"tone_440", "tone_1000"})
    EXPECT_NE(LogText.find(std::string("TRecThread Execute: ") + Id + ": "), std::string::npos) << Id;
  // Files that hold less than the take: told as cut short.
  EXPECT_TRUE(F->ui->lblErrors->isVisibleTo(F));
  ASSERT_EQ(W->Boxes.size(), 1u);
  EXPECT_NE(W->Boxes[0].Text.find("Запись прервана, файлы сохранены не полностью:"), std::string::npos)
      << W->Boxes[0].Text;
  const char* Ids[] = {"tone_440", "tone_1000"};
  for (size_t I = 0; I < 2; ++I)
    EXPECT_NE(LogText.find(std::string("TRecThread Execute: ") + Ids[I] + ": \"" + Before[I] + "\" was cut short"),
              std::string::npos)
        << Ids[I];

  const TDevice* Old = F->DeviceManager()->Devices(0);
  // The window never waits for the server; the test waits for it to be back.
  ASSERT_TRUE(GetAudioSystem()->WaitReady(std::chrono::seconds(5)));
  F->tmrDevicesTimer();
  ASSERT_EQ(F->DevicePanels().size(), 3u);
  EXPECT_NE(F->DeviceManager()->Devices(0), Old);
  EXPECT_EQ(W->TickedRows(), (std::vector<int>{0, 1}));

  ASSERT_TRUE(TonesFlowing());
  StartRecording("after");
  QTest::qWait(1500);
  ASSERT_TRUE(ExecuteAction(F->ui->AStopRecord));
  const std::vector<std::string> After = F->FResultFiles;
  ASSERT_EQ(After.size(), 2u);
  const double Tones[] = {440, 1000};
  for (size_t I = 0; I < 2; ++I) {
    SCOPED_TRACE(After[I]);
    EXPECT_TRUE(CompleteWav(After[I]));
    double Seconds = 0;
    EXPECT_NEAR(ToneOf(After[I], Seconds), Tones[I], 2.0);
    EXPECT_GT(Seconds, 1.0);
  }
}

// While the server is stopped (SIGSTOP), none of the three timers waits for
// it: volumes, the device list and the levels come from what is known.
TEST_F(ServerFaults, AStoppedServerHoldsUpNoTimer) {
  ASSERT_TRUE(ServeUntil([&] { return F->DeviceManager()->Devices(0)->GetAmplitude() > 0.1f; }));
  struct {
    const char* Timer;
    void (TfrmMain::*Tick)();
  } Timers[] = {{"tmrUpdateVolumeTimer", &TfrmMain::tmrUpdateVolumeTimer},
                {"tmrDevicesTimer", &TfrmMain::tmrDevicesTimer},
                {"tmrAmplitudeTimer", &TfrmMain::tmrAmplitudeTimer}};
  for (const auto& T : Timers) {
    TPulseServer::TStall Stall(Server);  // each check on a stopped server of its own
    EXPECT_TRUE(Stall.Returns([&] { (F->*T.Tick)(); })) << T.Timer << " waited for the stopped server";
  }
  EXPECT_EQ(F->DevicePanels().size(), 3u);
}

// A server that is gone and comes back as one that accepts and never
// answers: while the connection waits for it, the window's device check
// (every two seconds) does not (it asked for up to 3 s twice a tick).
TEST_F(ServerFaults, AServerThatAcceptsAndNeverAnswersHoldsUpNoDeviceCheck) {
  Server.Stop();
  ASSERT_TRUE(ServeUntil([&] { return !GetAudioSystem()->WaitReady(std::chrono::milliseconds(0)); }));
  // The same socket, listening; nobody accepts, so nothing ever answers.
  const int Mute = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(Mute, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::snprintf(Address.sun_path, sizeof Address.sun_path, "%s", Server.SocketPath().c_str());
  ASSERT_EQ(bind(Mute, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(listen(Mute, 16), 0);
  for (int Tick = 0; Tick < 3; ++Tick) {
    const auto Before = std::chrono::steady_clock::now();
    F->tmrDevicesTimer();
    EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(1)) << "tick " << Tick;
    QTest::qWait(300);
  }
  close(Mute);
}

// A device check that falls into an outage of the server finds no endpoint
// and shows no row, but takes no tick away: when the server is back the rows
// come back ticked, and a window closed during an outage saves the ticks.
TEST_F(ServerFaults, TicksOutliveAnOutageOfTheServerAndAreSaved) {
  W->Tick(0);
  W->Tick(1);
  W->Tick(2, false);
  Server.Stop();
  F->tmrDevicesTimer();
  ASSERT_EQ(F->DevicePanels().size(), 0u);

  Server.Restart();
  ASSERT_TRUE(ServeUntil([&] { return F->DevicePanels().size() == 3u; }));  // the window's own device checks
  EXPECT_EQ(W->TickedRows(), (std::vector<int>{0, 1}));
  EXPECT_EQ(F->CheckedDevices(), (std::vector<std::string>{"tone_440", "tone_1000"}));

  Server.Stop();
  F->tmrDevicesTimer();
  ASSERT_EQ(F->DevicePanels().size(), 0u);
  W->Close();
  EXPECT_NE(W->ReadSettings().find("CheckedDevices=tone_440\ttone_1000\t\r\n"), std::string::npos)
      << W->ReadSettings();
}
