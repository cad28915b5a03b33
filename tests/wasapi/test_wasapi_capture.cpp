// Capture from the system's endpoints under Wine against the private sound
// server: the tone monitors through our interfaces (positions, capture
// instants, content) and through the engine's devices into WAV files, and
// loopback of the default output, which this Wine refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "TempDir.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "ULog.h"
#include "WasapiTestSupport.h"

namespace {

using namespace std::chrono_literals;

double Peak(const std::vector<double>& X, size_t From) {
  double P = 0;
  for (size_t I = From; I < X.size(); ++I) P = std::max(P, std::fabs(X[I]));
  return P;
}

}  // namespace

// Every monitor at once, each from its own thread as the capture threads
// read them: the device positions run on without a gap, every packet's
// capture instant lies on the machine clock (before it was read, by less
// than the stream's one-second buffer, and as far from the first packet's
// as its frames say), and the tone is the one fed.
TEST(WasapiCapture, TonesArriveWithContinuousPositionsAndInstantsOnTheMachineClock) {
  REQUIRE_SERVER();
  const auto Tones = ServerTones();
  constexpr double Seconds = 4;
  std::vector<std::future<TCapture>> Running;
  for (const auto& T : Tones) {
    auto D = EndpointNamed(T.Monitor(), eCapture);
    ASSERT_TRUE(D) << WideToUtf8(T.Monitor());
    Running.push_back(std::async(std::launch::async, [D] { return CaptureEndpoint(*D, false, Seconds); }));
  }
  for (size_t K = 0; K < Tones.size(); ++K) {
    const TServerTone& T = Tones[K];
    SCOPED_TRACE(WideToUtf8(T.Monitor()));
    const TCapture C = Running[K].get();
    ASSERT_EQ(C.SetupResult, S_OK) << C.FailedCall;
    EXPECT_EQ(C.EndResult, S_OK);
    ASSERT_EQ(C.Rate, T.Rate);
    ASSERT_EQ(C.Channels, T.Channels);
    ASSERT_GT(C.Frames(), size_t(2 * T.Rate));

    const TPacket& First = C.Packets.front();
    size_t Gaps = 0, Discontinuities = 0, Unstamped = 0, Late = 0, OffLine = 0;
    for (size_t I = 0; I < C.Packets.size(); ++I) {
      const TPacket& P = C.Packets[I];
      if (I > 0 && P.Position != C.Packets[I - 1].Position + C.Packets[I - 1].Frames) ++Gaps;
      if (I > 0 && (P.Flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY)) ++Discontinuities;
      if (P.Qpc == 0 || (P.Flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR)) {
        ++Unstamped;
        continue;
      }
      const REFERENCE_TIME Instant = REFERENCE_TIME(P.Qpc);
      if (Instant > P.ReadAt || P.ReadAt - Instant >= 10000000) ++Late;
      const REFERENCE_TIME ByFrames = FramesToTime(P.Position - First.Position, C.Rate);
      if (std::llabs((Instant - REFERENCE_TIME(First.Qpc)) - ByFrames) > 200000) ++OffLine;  // 20 ms
    }
    EXPECT_EQ(Gaps, 0u);
    EXPECT_EQ(Discontinuities, 0u);
    EXPECT_EQ(Unstamped, 0u);
    EXPECT_EQ(Late, 0u) << "an instant after its packet was read, or a second before";
    EXPECT_EQ(OffLine, 0u) << "instants that do not follow the frames";

    const size_t Skip = C.Rate / 2;
    for (unsigned Ch = 0; Ch < C.Channels; ++Ch) {
      SCOPED_TRACE("channel " + std::to_string(Ch));
      const auto X = C.Channel(Ch);
      EXPECT_NEAR(sig::ZeroCrossingFrequency(X, Skip, X.size(), C.Rate), T.Hertz, 1.0);
      EXPECT_NEAR(Peak(X, Skip), T.Peak, 0.05 * T.Peak);
    }
  }
}

// The engine's way: the device list, every device recording from one start
// instant to one stop instant. Each tone monitor leaves a 44.1 kHz 16-bit
// file (stereo and mono as the endpoint) of exactly that span holding its
// tone. The default output is recorded in loopback, which this Wine refuses
// (GetService: AUDCLNT_E_WRONG_ENDPOINT_TYPE): that device's capture ends,
// the failure is in the log, it leaves no file, and the others record all
// the same; the list is rebuilt once for the failure, not at every look.
TEST(WasapiCapture, DevicesRecordTheTonesIntoWavFilesBetweenTheInstants) {
  REQUIRE_SERVER();
  const auto Tones = ServerTones();
  TTempDir Dir;
  TDeviceManager Manager;
  ResetDeviceIds();
  ASSERT_TRUE(Manager.UpdateList());
  ASSERT_GE(Manager.Count(), 1);
  TDevice& Loopback = *Manager.Devices(Manager.Count() - 1);
  std::vector<TDevice*> ToneDevices;
  for (const auto& T : Tones) {
    TDevice* Found = nullptr;
    for (int I = 0; I + 1 < Manager.Count(); ++I)
      if (Manager.Devices(I)->GetName() == WideToUtf8(T.Monitor())) Found = Manager.Devices(I);
    ASSERT_TRUE(Found) << WideToUtf8(T.Monitor());
    ToneDevices.push_back(Found);
  }

  const REFERENCE_TIME Start = RecordingInstant();
  for (size_t K = 0; K < ToneDevices.size(); ++K) ToneDevices[K]->StartRecording(Dir / ("tone" + std::to_string(K) + ".wav"), Start);
  Loopback.StartRecording(Dir / "loopback.wav", Start);
  std::this_thread::sleep_for(4s);
  const REFERENCE_TIME Stop = RecordingInstant();
  for (auto* D : ToneDevices) D->StopRecording(Stop);
  Loopback.StopRecording(Stop);
  const double Span = double(Stop - Start) / 1e7;

  for (size_t K = 0; K < ToneDevices.size(); ++K) {
    const TServerTone& T = Tones[K];
    SCOPED_TRACE(WideToUtf8(T.Monitor()));
    std::vector<std::string> Files;
    ASSERT_TRUE(ToneDevices[K]->GetRecordedFiles(&Files, std::chrono::steady_clock::now() + 10s));
    ASSERT_EQ(Files, std::vector<std::string>{Dir / ("tone" + std::to_string(K) + ".wav")});
    EXPECT_FALSE(ToneDevices[K]->RecThread().EndedByFailedCall());
    const sig::TWav W = sig::ReadWav(Files[0]);
    ASSERT_TRUE(W.Ok);
    EXPECT_EQ(W.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(W.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(W.Format.wBitsPerSample, 16);
    const unsigned Channels = std::min(2u, T.Channels);
    ASSERT_EQ(W.Format.nChannels, Channels);
    const auto Pcm = sig::AsPcm16(W.Data);
    const size_t Frames = Pcm.size() / Channels;
    EXPECT_NEAR(double(Frames) / 44100, Span, 0.02);
    for (unsigned Ch = 0; Ch < Channels; ++Ch) {
      SCOPED_TRACE("channel " + std::to_string(Ch));
      auto X = sig::Channel(Pcm, int(Channels), int(Ch));
      for (auto& V : X) V /= 32768.0;
      const size_t Skip = 4410;
      EXPECT_NEAR(sig::ZeroCrossingFrequency(X, Skip, X.size(), 44100), T.Hertz, 1.0);
      EXPECT_NEAR(Peak(X, Skip), T.Peak, 0.05 * T.Peak);
    }
  }

  std::vector<std::string> Files{"stale"};
  ASSERT_TRUE(Loopback.GetRecordedFiles(&Files, std::chrono::steady_clock::now() + 10s));
  if (RunningUnderWine()) {
    ASSERT_TRUE(Loopback.RecThread().Finished());
    EXPECT_TRUE(Loopback.RecThread().EndedByFailedCall());
    EXPECT_TRUE(Files.empty());
    EXPECT_FALSE(std::ifstream(Dir / "loopback.wav").good());
    const std::string Line =
        "TRecThread Execute: " + Loopback.GetID() + ": GetService failed (0x88890003)\r\n";
    EXPECT_NE(ReadFileText(Log().FileName()).find(Line), std::string::npos) << Line;
    EXPECT_TRUE(Manager.UpdateList());
    ASSERT_GE(Manager.Count(), 1);
    TDevice& Again = *Manager.Devices(Manager.Count() - 1);
    for (int I = 0; I < 500 && !Again.RecThread().Finished(); ++I) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Again.RecThread().EndedByFailedCall());
    EXPECT_FALSE(Manager.UpdateList());
  } else {
    EXPECT_FALSE(Loopback.RecThread().EndedByFailedCall());
    ASSERT_EQ(Files, std::vector<std::string>{Dir / "loopback.wav"});
  }
}
