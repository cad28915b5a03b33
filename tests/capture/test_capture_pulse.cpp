// The capture engine against a real sound server: a private pulseaudio daemon
// with two tone sources (48000 Hz stereo, 44100 Hz mono) and a null sink as
// the default output, which a third tone plays into. Devices are driven the
// way recording control drives them, and every file is checked.
#include <gtest/gtest.h>

#include <regex>

#include "CaptureTestUtil.h"
#include "PulseDeviceTest.h"
#include "UAudioConverter.h"
#include "ULog.h"

namespace {

using TClock = std::chrono::steady_clock;
using TNames = std::vector<std::string>;

double Since(TClock::time_point T) { return std::chrono::duration<double>(TClock::now() - T).count(); }

// Every "NN%" of a pactl volume line.
std::vector<int> Percents(const std::string& PactlOutput) {
  std::vector<int> R;
  std::regex Re("(\\d+)%");
  for (std::sregex_iterator It(PactlOutput.begin(), PactlOutput.end(), Re), End; It != End; ++It)
    R.push_back(std::stoi((*It)[1]));
  return R;
}

class CapturePulse : public TPulseDeviceTest {
protected:
  void SetUp() override {
    UseServer();
    Mic48 = Server.AddToneSource("mic48", 48000, 2, 440, "Mic 48");
    Mic44 = Server.AddToneSource("mic44", 44100, 1, 660, "Mic 44");
    Server.PlayTone(Server.DefaultSink(), 1000);
    OpenDevices();
  }

  TDevice* Device(const std::string& Id) const { return Manager->DeviceByID(Id); }
  TDevice* Loopback() const { return Manager->Devices(Manager->Count() - 1); }

  // The capture runs before any recording starts: wait until every device
  // hears its tone, then past the sound server's start-up bursts.
  void Settle() {
    for (int I = 0; I < Manager->Count(); ++I) {
      TDevice* D = Manager->Devices(I);
      ASSERT_TRUE(WaitUntil([&] { return D->GetAmplitude() > 0.1f; })) << D->GetID();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }

  TTempDir Dir;
  TPulseServer::TToneSource Mic48, Mic44;
};

}  // namespace

TEST_F(CapturePulse, TwoSourcesAndLoopbackRecordedAtOnce) {
  struct TTake {
    TDevice* D;
    uint16_t Channels;
    double Tone;
    std::string File;
    TClock::time_point Start, Stop;
  };
  ASSERT_EQ(Manager->Count(), 3);
  std::vector<TTake> Takes = {{Device("mic48"), 2, 440, Dir / "1.wav", {}, {}},
                              {Device("mic44"), 1, 660, Dir / "2.wav", {}, {}},
                              {Loopback(), 2, 1000, Dir / "3.wav", {}, {}}};
  ASSERT_TRUE(Takes[0].D && Takes[1].D);
  ASSERT_TRUE(Loopback()->RecThread().Loopback());
  EXPECT_EQ(Loopback()->GetID(), Server.DefaultSink());
  Settle();

  // As recording control does it: all paused, then each recorded one resumed
  // and started; stopped after three seconds; the files collected; all resumed.
  Manager->SuspendAll();
  for (auto& T : Takes) {
    T.D->Resume();
    T.D->StartRecording(T.File);
    T.Start = TClock::now();
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (auto& T : Takes) {
    T.Stop = TClock::now();
    T.D->StopRecording();
  }
  for (auto& T : Takes) {
    TNames Files;
    ASSERT_TRUE(T.D->GetRecordedFiles(&Files));
    EXPECT_EQ(Files, TNames{T.File});
  }
  Manager->ResumeAll();

  for (const auto& T : Takes) {
    SCOPED_TRACE(T.D->GetID());
    TWavInfo W = ReadWav(T.File);
    ASSERT_TRUE(W.Complete);
    EXPECT_EQ(W.Tag, 1);
    EXPECT_EQ(W.Bits, 16);
    EXPECT_EQ(W.Rate, 44100u);
    EXPECT_EQ(W.Channels, T.Channels);
    double Recorded = std::chrono::duration<double>(T.Stop - T.Start).count();
    EXPECT_NEAR(W.Seconds(), Recorded, 0.1);
    // The tone throughout, apart from the first and last 50 ms (the rate
    // converter's start and drain): its frequency, every period in place
    // (a gap shifts the crossings), no run of zeros, no weak stretch.
    for (unsigned Ch = 0; Ch < W.Channels; ++Ch) {
      TToneCheck C = CheckTone(W, Ch, T.Tone, 2205, W.Frames() - 2205);
      EXPECT_NEAR(C.Frequency, T.Tone, 1.0) << "channel " << Ch;
      EXPECT_LT(C.WorstPeriodError, 1.0) << "channel " << Ch;
      EXPECT_GT(C.WeakestPeriodPeak, 0.4) << "channel " << Ch;
      EXPECT_LT(C.LongestFlatRun, 3u) << "channel " << Ch;
    }
  }
}

TEST_F(CapturePulse, VolumeRoundTripAndUnmuteOnStart) {
  struct {
    TDevice* D;
    std::string Kind;  // pactl's word for it
    std::string Name;
  } Cases[] = {{Device("mic44"), "source", "mic44"}, {Loopback(), "sink", Server.DefaultSink()}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(C.D);
    auto PactlVolume = [&] { return Percents(Server.Pactl({"get-" + C.Kind + "-volume", C.Name})); };
    EXPECT_TRUE(C.D->SetVolume(0.25f));
    ASSERT_TRUE(Server.Sync());
    EXPECT_EQ(PactlVolume(), std::vector<int>(C.Kind == "source" ? 1 : 2, 25));
    EXPECT_NEAR(C.D->GetVolume(), 0.25f, 0.005f);
    Server.Pactl({"set-" + C.Kind + "-volume", C.Name, "60%"});
    ASSERT_TRUE(Server.Sync());
    EXPECT_NEAR(C.D->GetVolume(), 0.60f, 0.005f);
    EXPECT_FALSE(C.D->SetVolume(1.01f));
    EXPECT_FALSE(C.D->SetVolume(-0.01f));
    ASSERT_TRUE(Server.Sync());
    EXPECT_EQ(PactlVolume(), std::vector<int>(C.Kind == "source" ? 1 : 2, 60));
    EXPECT_TRUE(C.D->SetVolume(1.0f));
    ASSERT_TRUE(Server.Sync());
    EXPECT_EQ(PactlVolume(), std::vector<int>(C.Kind == "source" ? 1 : 2, 100));

    Server.Pactl({"set-" + C.Kind + "-mute", C.Name, "1"});
    ASSERT_EQ(Server.Pactl({"get-" + C.Kind + "-mute", C.Name}), "Mute: yes");
    ASSERT_TRUE(Server.Sync());
    const std::string File = Dir / (C.Name + ".wav");
    C.D->StartRecording(File);
    ASSERT_TRUE(Server.Sync());
    EXPECT_EQ(Server.Pactl({"get-" + C.Kind + "-mute", C.Name}), "Mute: no");
    TNames Files;
    ASSERT_TRUE(WaitUntil([&] { return C.D->RecThread().GetRecordedFiles(&Files) == 1; }));
    C.D->StopRecording();
    ASSERT_TRUE(C.D->GetRecordedFiles(&Files));
    EXPECT_EQ(Files, TNames{File});
  }
}

TEST_F(CapturePulse, SourcesComeAndGoWhileCapturing) {
  // Plugged in: listed at the next rebuild, before the loopback device.
  auto Usb = Server.AddToneSource("usb", 48000, 1, 880, "USB Mic", "USB Audio Device");
  ASSERT_TRUE(Server.Sync());
  ASSERT_TRUE(Manager->UpdateList());
  ASSERT_EQ(Manager->Count(), 4);
  TDevice* D = Device("usb");
  ASSERT_TRUE(D);
  EXPECT_EQ(Manager->Devices(2), D);
  EXPECT_EQ(D->GetName(), "USB Mic");
  EXPECT_EQ(D->GetDescription(), "USB Audio Device");
  EXPECT_FALSE(Manager->UpdateList());
  Settle();

  // Unplugged during a recording: the thread ends and leaves a complete file
  // of what it captured; the other devices go on.
  const std::string File = Dir / "usb.wav";
  D->StartRecording(File);
  auto Start = TClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Server.RemoveToneSource(Usb);
  double Until = Since(Start);
  ASSERT_TRUE(WaitUntil([&] { return D->RecThread().Finished(); }));
  TNames Files;
  ASSERT_TRUE(D->GetRecordedFiles(&Files));
  EXPECT_EQ(Files, TNames{File});
  TWavInfo W = ReadWav(File);
  ASSERT_TRUE(W.Complete);
  EXPECT_EQ(W.Rate, 44100u);
  EXPECT_EQ(W.Channels, 1);
  EXPECT_GT(W.Seconds(), 0.8);
  EXPECT_LT(W.Seconds(), Until + 0.1);
  TToneCheck C = CheckTone(W, 0, 880, 2205, W.Frames() - 2205);
  EXPECT_NEAR(C.Frequency, 880, 1.0);
  EXPECT_LT(C.WorstPeriodError, 1.0);
  EXPECT_FALSE(Device("mic48")->RecThread().Finished());
  EXPECT_FALSE(Loopback()->RecThread().Finished());

  ASSERT_TRUE(Server.Sync());
  ASSERT_TRUE(Manager->UpdateList());
  EXPECT_EQ(Device("usb"), nullptr);
  EXPECT_EQ(Manager->Count(), 3);
}

// The server dies (SIGKILL) while two sources are recorded, and a new one
// starts on the same socket with the same sources. The recording in progress
// ends cleanly: each file is complete and listed, and the log says which call
// failed. Although the endpoints keep their IDs, the next update rebuilds the
// list, and a recording from the rebuilt devices holds the tones again.
TEST_F(CapturePulse, AServerRestartEndsTheRecordingCleanlyAndTheListIsRebuilt) {
  Settle();
  const uint64_t Before = GetAudioSystem()->Generation();
  struct TTake {
    std::string Id;
    uint16_t Channels;
    double Tone;
  } Takes[] = {{"mic48", 2, 440}, {"mic44", 1, 660}};
  auto RecordBoth = [&](const std::string& Prefix, const std::function<void()>& While) {
    Manager->SuspendAll();
    for (const auto& T : Takes) {
      Device(T.Id)->Resume();
      Device(T.Id)->StartRecording(Dir / (Prefix + T.Id + ".wav"));
    }
    While();
    for (const auto& T : Takes) Device(T.Id)->StopRecording();
    for (const auto& T : Takes) {
      TNames Files;
      ASSERT_TRUE(Device(T.Id)->GetRecordedFiles(&Files));
      EXPECT_EQ(Files, TNames{Dir / (Prefix + T.Id + ".wav")});
    }
    Manager->ResumeAll();
  };

  RecordBoth("before_", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Server.Restart();
    for (const auto& T : Takes)
      ASSERT_TRUE(WaitUntil([&] { return Device(T.Id)->RecThread().EndedByFailedCall(); })) << T.Id;
  });
  const std::string LogText = ReadFileText(Log().FileName());
  for (const auto& T : Takes) {
    SCOPED_TRACE(T.Id);
    TWavInfo W = ReadWav(Dir / ("before_" + T.Id + ".wav"));
    EXPECT_TRUE(W.Complete);
    EXPECT_GT(W.Seconds(), 1.0);
    EXPECT_NE(LogText.find("TRecThread Execute: " + T.Id + ": "), std::string::npos);
  }

  TDevice* Old = Device("mic48");
  // The list never waits for the server; the test waits for it to be back.
  ASSERT_TRUE(GetAudioSystem()->WaitReady(std::chrono::seconds(5)));
  ASSERT_TRUE(Manager->UpdateList());
  EXPECT_NE(GetAudioSystem()->Generation(), Before);
  EXPECT_NE(Device("mic48"), Old);
  ASSERT_EQ(Manager->Count(), 3);
  EXPECT_FALSE(Manager->UpdateList());

  Settle();
  RecordBoth("after_", [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  for (const auto& T : Takes) {
    SCOPED_TRACE(T.Id);
    TWavInfo W = ReadWav(Dir / ("after_" + T.Id + ".wav"));
    ASSERT_TRUE(W.Complete);
    EXPECT_EQ(W.Channels, T.Channels);
    EXPECT_GT(W.Seconds(), 1.0);
    TToneCheck C = CheckTone(W, 0, T.Tone, 2205, W.Frames() - 2205);
    EXPECT_NEAR(C.Frequency, T.Tone, 1.0);
    EXPECT_LT(C.LongestFlatRun, 3u);
  }
}

// The format's size limit, lowered for the test to 200000 bytes of samples:
// the stereo files (176400 bytes a second) reach it after about 1.1 s and
// end there, cleanly, at the last whole frame below it, and say so once; the
// mono file (88200 bytes a second) goes on to the end of the recording.
TEST_F(CapturePulse, AFileThatReachesTheSizeLimitEndsThereWhileTheOthersGoOn) {
  struct TLimit {
    TLimit() { TWavAudioFile::SetDataLimitForTests(200000); }
    ~TLimit() { TWavAudioFile::SetDataLimitForTests(0); }
  } Limit;
  Settle();
  TDevice* Devices[] = {Device("mic48"), Device("mic44"), Loopback()};
  std::vector<std::string> Files;
  const REFERENCE_TIME StartAt = RecordingInstant();
  for (TDevice* D : Devices) {
    Files.push_back(Dir / (D->GetID() + ".wav"));
    D->StartRecording(Files.back(), StartAt);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const REFERENCE_TIME StopAt = RecordingInstant();
  for (TDevice* D : Devices) D->StopRecording(StopAt);
  const std::string LogText = [&] {
    for (TDevice* D : Devices) {
      TNames List;
      D->GetRecordedFiles(&List);
    }
    return ReadFileText(Log().FileName());
  }();
  for (size_t I = 0; I < 3; ++I) {
    TDevice* D = Devices[I];
    SCOPED_TRACE(D->GetID());
    const TWavInfo W = ReadWav(Files[I]);
    ASSERT_TRUE(W.Complete) << "sizes that agree with the file";
    const bool Stereo = W.Channels == 2;
    if (Stereo) {
      EXPECT_EQ(W.Samples.size() * 2, 200000u) << "up to the limit, a whole number of frames";
      const std::vector<TFileFailure> Want{{Files[I], "\"" + Files[I] + "\" reached the size limit of a WAV file"}};
      EXPECT_EQ(D->RecThread().FileFailures(), Want);
      EXPECT_NE(LogText.find("TRecThread Execute: " + D->GetID() + ": " + Want[0].Reason), std::string::npos);
    } else {
      EXPECT_NEAR(W.Seconds(), 2.0, 0.05) << "the whole recording";
      EXPECT_EQ(D->RecThread().FileFailureCount(), 0u);
    }
    // What is there holds the tone to its end.
    const TToneCheck C = CheckTone(W, 0, Stereo ? (D == Loopback() ? 1000 : 440) : 660, 2205, W.Frames());
    EXPECT_LT(C.WorstPeriodError, 1.0);
    EXPECT_LT(C.LongestFlatRun, 3u);
  }
}
