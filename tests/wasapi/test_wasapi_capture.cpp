// Capture from the system's endpoints under Wine against the private sound
// server: the tone monitors through our interfaces (positions, capture
// instants, content) and through the engine's devices into WAV files, and
// loopback of the default output, which this Wine refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "TempDir.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "ULog.h"
#include "WasapiTestSupport.h"

using namespace std::chrono_literals;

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

    // The instants against the frames: a line fitted through all of them
    // runs at the frames' pace (a clock in other units or another clock
    // would not), and no instant strays far from it (each is the moment the
    // system took its packet in, late by the scheduling of a loaded machine
    // at most).
    const TPacket& First = C.Packets.front();
    size_t Gaps = 0, Discontinuities = 0, Unstamped = 0, Late = 0;
    double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
    std::vector<std::pair<double, double>> Points;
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
      const double X = double(FramesToTime(P.Position - First.Position, C.Rate)) / 1e7;
      const double Y = double(Instant - REFERENCE_TIME(First.Qpc)) / 1e7;
      Points.emplace_back(X, Y);
      Sx += X, Sy += Y, Sxx += X * X, Sxy += X * Y;
    }
    EXPECT_EQ(Gaps, 0u);
    EXPECT_EQ(Discontinuities, 0u);
    EXPECT_EQ(Unstamped, 0u);
    EXPECT_EQ(Late, 0u) << "an instant after its packet was read, or a second before";
    ASSERT_GT(Points.size(), 10u);
    const double N = double(Points.size());
    const double Slope = (N * Sxy - Sx * Sy) / (N * Sxx - Sx * Sx);
    const double Offset = (Sy - Slope * Sx) / N;
    double Stray = 0;
    for (const auto& [X, Y] : Points) Stray = std::max(Stray, std::fabs(Y - (Offset + Slope * X)));
    EXPECT_NEAR(Slope, 1.0, 0.01) << "instants that do not run at the frames' pace";
    EXPECT_LT(Stray, 0.1) << "an instant far off the line of the others";
    std::printf("%s: %zu packets, instants at %.5f of the frames' pace, %.1f ms off the line at most\n",
                WideToUtf8(T.Monitor()).c_str(), C.Packets.size(), Slope, Stray * 1000);

    for (unsigned Ch = 0; Ch < C.Channels; ++Ch) {
      SCOPED_TRACE("channel " + std::to_string(Ch));
      const TTone Tone = MedianTone(C.Channel(Ch), C.Rate / 2, C.Rate);
      EXPECT_NEAR(Tone.Hertz, T.Hertz, 1.0);
      EXPECT_NEAR(Tone.Peak, T.Peak, 0.05 * T.Peak);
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
      const TTone Tone = MedianTone(X, 4410, 44100);
      EXPECT_NEAR(Tone.Hertz, T.Hertz, 1.0);
      EXPECT_NEAR(Tone.Peak, T.Peak, 0.05 * T.Peak);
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
