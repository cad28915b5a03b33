// Files that start together on a real sound server: a click train played into
// the default output reaches its loopback and capture sources remapped from
// the output's monitor at 48000 Hz stereo, 96000 Hz with four channels and
// 8000 Hz mono. Recorded through the engine as one recording (one start and
// one stop instant), every file holds the clicks at the same positions, and
// so does the file they are merged into.
//
// The remapped sources resample with the server's trivial method: the
// server does not count the delay of its own resampling filter in the
// latency it reports, so a filtering method would put the 8000 Hz clicks
// about a millisecond late by the server's doing, whatever the recorder does.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <future>

#include "CaptureTestUtil.h"
#include "PulseDeviceTest.h"
#include "UMerge.h"
#include "UWAV.h"

namespace {

using namespace std::chrono_literals;
using TNames = std::vector<std::string>;

// 44 frames at 44100 Hz: one millisecond.
constexpr long Tolerance = 44;

// Clicks (1 ms raised-cosine pulses) every quarter second, 48000 Hz stereo.
void WriteClickTrain(const std::string& Name, double Seconds) {
  TWAVFile Wav(Name, 2, 48000, 16);
  ASSERT_TRUE(Wav.IsOpen());
  const size_t Frames = size_t(Seconds * 48000);
  std::vector<int16_t> S(Frames * 2, 0);
  for (size_t F = 0; F < Frames; ++F) {
    const size_t K = F % 12000;
    if (K < 48) S[2 * F] = S[2 * F + 1] = int16_t(26000 * (0.5 - 0.5 * std::cos(2 * M_PI * double(K) / 48)));
  }
  Wav.Write(S.data(), int32_t(S.size() * 2));
  Wav.Finish();
}

// The frame of every click in channel 0: the loudest sample of each run
// above a third of full scale, runs at least 100 ms apart.
std::vector<long> Clicks(const TWavInfo& W) {
  std::vector<long> At;
  long Best = -1;
  int BestValue = 0;
  for (size_t F = 0; F < W.Frames(); ++F) {
    const int V = std::abs(int(W.Samples[F * W.Channels]));
    if (V <= 11000) continue;
    if (Best >= 0 && long(F) - Best < 4410) {
      if (V > BestValue) Best = long(F), BestValue = V;  // the same click
      continue;
    }
    if (Best >= 0) At.push_back(Best);
    Best = long(F);
    BestValue = V;
  }
  if (Best >= 0) At.push_back(Best);
  return At;
}

// The largest distance from a click of Reference to the nearest click of
// Other, in frames; -1 when Other has none.
long WorstOffset(const std::vector<long>& Reference, const std::vector<long>& Other) {
  if (Other.empty()) return -1;
  long Worst = 0;
  for (long R : Reference) {
    long Near = LONG_MAX;
    for (long O : Other) Near = std::min(Near, std::labs(O - R));
    Worst = std::max(Worst, Near);
  }
  return Worst;
}

class TQuietWindow : public IWindowServices {
public:
  int MessageBox(const void*, const std::string&, const std::string& Text, TMessageIcon) override {
    ADD_FAILURE() << "message box: " << Text;
    return IDOK;
  }
  void ProcessMessages() override {}
};

class AlignmentPulse : public TPulseDeviceTest {
protected:
  void SetUp() override {
    UseServer();
    const std::string Monitor = Server.DefaultSink() + ".monitor";
    auto Remap = [&](const std::string& Name, uint32_t Rate, const std::string& Map, const std::string& MasterMap) {
      const int Channels = int(std::count(Map.begin(), Map.end(), ',')) + 1;
      Server.LoadModule("module-remap-source",
                        {"source_name=" + Name, "master=" + Monitor, "rate=" + std::to_string(Rate),
                         "channels=" + std::to_string(Channels), "channel_map=" + Map, "master_channel_map=" + MasterMap,
                         "resample_method=trivial", "source_properties=device.description=" + Name});
    };
    Remap("clicks48", 48000, "front-left,front-right", "front-left,front-right");
    Remap("clicks96", 96000, "front-left,front-right,rear-left,rear-right",
          "front-left,front-right,front-left,front-right");
    Remap("clicks8", 8000, "mono", "front-left");
    OpenDevices();
  }

  // Every device of the list recorded as one recording, for Seconds.
  std::vector<std::string> Record(const std::string& Prefix, std::chrono::milliseconds Length) {
    std::vector<std::string> Files;
    const REFERENCE_TIME StartAt = RecordingInstant();
    for (int I = 0; I < Manager->Count(); ++I) {
      Files.push_back(Dir / (Prefix + std::to_string(I) + ".wav"));
      Manager->Devices(I)->StartRecording(Files.back(), StartAt);
    }
    std::this_thread::sleep_for(Length);
    const REFERENCE_TIME StopAt = RecordingInstant();
    for (int I = 0; I < Manager->Count(); ++I) Manager->Devices(I)->StopRecording(StopAt);
    for (int I = 0; I < Manager->Count(); ++I) {
      TNames List;
      Manager->Devices(I)->GetRecordedFiles(&List);
      EXPECT_EQ(List, TNames{Files[size_t(I)]});
    }
    return Files;
  }

  // The streams deliver, and the capture instants have settled (the server
  // starts slowly, and what it holds back is asked for now and then).
  void Settle(bool Sound) {
    if (Sound)
      for (int I = 0; I < Manager->Count(); ++I) {
        TDevice* D = Manager->Devices(I);
        ASSERT_TRUE(WaitUntil([&] { return D->GetAmplitude() > 0.05f; })) << D->GetID();
      }
    std::this_thread::sleep_for(Sound ? 3000ms : 5000ms);
  }

  TTempDir Dir;
};

}  // namespace

TEST_F(AlignmentPulse, ClicksSitAtTheSamePositionsInEveryFileAndInTheMergedOne) {
  ASSERT_EQ(Manager->Count(), 4);  // three sources and the loopback, last
  const std::string Train = Dir / "clicks.wav";
  WriteClickTrain(Train, 11.0);
  std::string PlayOutput;
  auto Player = std::async(std::launch::async, [&] {
    return RunProgram({"paplay", "--device=" + Server.DefaultSink(), Train}, {"PULSE_SERVER=" + Server.ServerString()},
                      PlayOutput, 40000);
  });
  Settle(true);
  const std::vector<std::string> Files = Record("take", 3000ms);

  std::vector<TWavInfo> Wavs;
  for (const auto& F : Files) Wavs.push_back(ReadWav(F));
  const TWavInfo& Loop = Wavs.back();
  ASSERT_TRUE(Loop.Complete);
  const std::vector<long> Reference = Clicks(Loop);
  ASSERT_GE(Reference.size(), 10u) << "a click every quarter second";
  for (size_t I = 0; I < Wavs.size(); ++I) {
    SCOPED_TRACE(Manager->Devices(int(I))->GetID());
    ASSERT_TRUE(Wavs[I].Complete);
    EXPECT_EQ(Wavs[I].Rate, 44100u);
    EXPECT_NEAR(double(Wavs[I].Frames()), double(Loop.Frames()), double(Tolerance)) << "the files end together";
    const std::vector<long> Own = Clicks(Wavs[I]);
    EXPECT_EQ(Own.size(), Reference.size());
    const long Worst = WorstOffset(Reference, Own);
    EXPECT_GE(Worst, 0);
    EXPECT_LE(Worst, Tolerance) << "frames between a click here and in the loopback's file";
    std::printf("alignment: %-24s worst click offset against the loopback %ld frames (%.2f ms), length %+ld frames\n",
                Manager->Devices(int(I))->GetID().c_str(), Worst, double(Worst) / 44.1,
                long(Wavs[I].Frames()) - long(Loop.Frames()));
  }

  // Mixed into one file, the clicks of all four coincide: no click doubles.
  TQuietWindow Window;
  const std::string Merged = MergeWavFiles(Files, Dir / "merged.wav", false, Window);
  ASSERT_FALSE(Merged.empty());
  const TWavInfo M = ReadWav(Merged);
  ASSERT_TRUE(M.Complete);
  const std::vector<long> Mixed = Clicks(M);
  EXPECT_EQ(Mixed.size(), Reference.size());
  EXPECT_LE(WorstOffset(Reference, Mixed), Tolerance);
  EXPECT_LE(WorstOffset(Mixed, Reference), Tolerance);
  Player.wait();
}

TEST_F(AlignmentPulse, TheLoopbackOfAnOutputThatPlaysNothingGivesSilenceOfTheSameLength) {
  // Beside the silent ones a source with a tone, recorded with them.
  Server.AddToneSource("tone", 44100, 1, 500, "Tone");
  ASSERT_TRUE(Server.Sync());
  ASSERT_TRUE(Manager->UpdateList());
  ASSERT_EQ(Manager->Count(), 5);
  Settle(false);
  const std::vector<std::string> Files = Record("idle", 2000ms);
  std::vector<TWavInfo> Wavs;
  for (const auto& F : Files) Wavs.push_back(ReadWav(F));
  const TWavInfo& Loop = Wavs.back();
  ASSERT_TRUE(Loop.Complete);
  EXPECT_NEAR(Loop.Seconds(), 2.0, 0.05);
  EXPECT_TRUE(std::all_of(Loop.Samples.begin(), Loop.Samples.end(), [](int16_t S) { return S == 0; }));
  for (size_t I = 0; I < Wavs.size(); ++I) {
    SCOPED_TRACE(Manager->Devices(int(I))->GetID());
    ASSERT_TRUE(Wavs[I].Complete);
    EXPECT_NEAR(double(Wavs[I].Frames()), double(Loop.Frames()), double(Tolerance));
    const bool Tone = Manager->Devices(int(I))->GetID() == "tone";
    EXPECT_EQ(std::any_of(Wavs[I].Samples.begin(), Wavs[I].Samples.end(), [](int16_t S) { return std::abs(S) > 8000; }),
              Tone);
  }
}
