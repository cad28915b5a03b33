// The stage that places every input frame where its map says: a tone whose
// ratio moves stays the tone the map asks for (the error against the exact
// sine at the mapped positions gives the SINAD), a gap is silence of its
// length, the end is exact, and nothing is made before it is placed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "UDriftResampler.h"

namespace {

constexpr double Rate = 44100;

struct TCollect : IWritable {
  std::vector<int16_t> Samples;
  bool Finished = false;
  bool Write(const void* Data, int32_t DataSize) override {
    const auto* S = static_cast<const int16_t*>(Data);
    Samples.insert(Samples.end(), S, S + DataSize / 2);
    return true;
  }
  bool Finish() override {
    Finished = true;
    return true;
  }
};

WAVEFORMATEX Pcm(uint16_t Channels) {
  WAVEFORMATEX F{};
  F.wFormatTag = WAVE_FORMAT_PCM;
  F.nChannels = Channels;
  F.nSamplesPerSec = uint32_t(Rate);
  F.wBitsPerSample = 16;
  F.nBlockAlign = uint16_t(2 * Channels);
  F.nAvgBytesPerSec = F.nSamplesPerSec * F.nBlockAlign;
  return F;
}

// A piecewise linear map, output position of input position.
struct TMap {
  std::vector<std::pair<double, double>> Points;  // (in, out)
  // The input position of output frame K (K inside the map).
  double InputOf(double K) const {
    for (size_t I = 0; I + 1 < Points.size(); ++I)
      if (K >= Points[I].second && K < Points[I + 1].second)
        return Points[I].first + (K - Points[I].second) * (Points[I + 1].first - Points[I].first) /
                                     (Points[I + 1].second - Points[I].second);
    return -1;
  }
};

double Tone(double Frequency, double X) { return 16000.0 * std::sin(2 * std::numbers::pi * Frequency * X / Rate); }

}  // namespace

TEST(DriftResampler, AToneKeepsItsSinadWhileTheRatioMoves) {
  struct {
    const char* Case;
    double Frequency;
    double SwingPpm;  // the ratio wanders within this around 1
    uint16_t Channels;
    double WantDb;    // 16-bit in and out: the rounding alone leaves 89 dB
  } Cases[] = {
      {"1 kHz, drift of 200 ppm with a wobble", 1000, 200, 2, 87},
      {"1 kHz, 1000 ppm", 1000, 1000, 2, 87},
      {"6 kHz, mono", 6000, 200, 1, 87},
      {"15 kHz", 15000, 200, 2, 87},
      {"18 kHz, mono", 18000, 300, 1, 65},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TDriftResampler D;
    TCollect Out;
    D.Reset(Pcm(C.Channels), &Out);
    // Five seconds of input, written in packets of 10 ms; points every 50 ms
    // whose ratio steps around within the swing, and a start 0.37 frames in.
    const size_t Frames = size_t(5 * Rate);
    TMap Map;
    double OutPos = 0.37;
    std::vector<int16_t> In;
    for (size_t F = 0; F < Frames; ++F) {
      const int16_t V = int16_t(std::lrint(Tone(C.Frequency, double(F))));
      In.push_back(V);
      if (C.Channels == 2) In.push_back(int16_t(-V));
    }
    size_t Written = 0;
    for (size_t Seg = 0; Seg * 2205 <= Frames; ++Seg) {
      const double InPos = double(Seg * 2205);
      Map.Points.push_back({InPos, OutPos});
      while (Written < std::min(Frames, Seg * 2205 + 441)) {
        ASSERT_TRUE(D.Write(&In[Written * C.Channels], 441 * 2 * C.Channels));
        Written += 441;
      }
      D.Map(InPos, OutPos);
      const double Ppm = C.SwingPpm * std::sin(double(Seg) * 0.7) * (Seg % 7 == 3 ? -1 : 1);
      OutPos += 2205 * (1.0 + Ppm * 1e-6);
    }
    ASSERT_TRUE(D.Finish());
    ASSERT_TRUE(Out.Finished);
    // Away from the ends, every output frame against the exact tone at its
    // input position, in both channels.
    double Signal = 0, Noise = 0;
    const size_t From = 2000, To = size_t(Map.Points.back().second) - 2000;
    ASSERT_GT(Out.Samples.size() / C.Channels, To);
    for (size_t K = From; K < To; ++K) {
      const double Want = Tone(C.Frequency, Map.InputOf(double(K)));
      for (int Ch = 0; Ch < C.Channels; ++Ch) {
        const double Got = Out.Samples[K * C.Channels + Ch] * (Ch ? -1 : 1);
        Signal += Want * Want;
        Noise += (Got - Want) * (Got - Want);
      }
    }
    EXPECT_GT(10 * std::log10(Signal / Noise), C.WantDb);
  }
}

TEST(DriftResampler, AGapIsSilenceOfItsLengthAndTheInputGoesOnAfterIt) {
  TDriftResampler D;
  TCollect Out;
  D.Reset(Pcm(1), &Out);
  std::vector<int16_t> In(44100);
  for (size_t F = 0; F < In.size(); ++F) In[F] = int16_t(std::lrint(Tone(440, double(F))));
  ASSERT_TRUE(D.Write(In.data(), int32_t(In.size() * 2)));
  D.Map(0, 0);
  D.Map(10000, 10000);
  D.Map(10000, 23230);  // 0.3 s lost at input frame 10000
  D.Map(44100, 57330);
  D.EndAt(57330);
  ASSERT_TRUE(D.Finish());
  ASSERT_EQ(Out.Samples.size(), 57330u);
  for (size_t K = 10000; K < 23230; ++K) ASSERT_EQ(Out.Samples[K], 0) << K;
  double Worst = 0;
  for (size_t K = 100; K < 9980; ++K) Worst = std::max(Worst, std::abs(Out.Samples[K] - Tone(440, double(K))));
  for (size_t K = 23260; K < 57000; ++K)
    Worst = std::max(Worst, std::abs(Out.Samples[K] - Tone(440, double(K) - 13230)));
  EXPECT_LT(Worst, 2.0);
}

TEST(DriftResampler, TheEndIsExactAndNothingIsMadeBeforeItIsPlaced) {
  struct {
    const char* Case;
    size_t InputFrames;
    uint64_t End;
  } Cases[] = {
      {"the input runs out first: silence up to the end", 1000, 1500},
      {"the input goes on: cut at the end", 3000, 1500},
      {"an end before anything", 3000, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TDriftResampler D;
    TCollect Out;
    D.Reset(Pcm(2), &Out);
    std::vector<int16_t> In(C.InputFrames * 2, 1000);
    ASSERT_TRUE(D.Write(In.data(), int32_t(In.size() * 2)));
    EXPECT_EQ(D.OutputFrames(), 0u) << "no map yet";
    D.Map(0, 0);
    D.Map(500, 500);
    EXPECT_LE(D.OutputFrames(), 500u);
    D.EndAt(C.End);
    ASSERT_TRUE(D.Finish());
    EXPECT_EQ(Out.Samples.size(), C.End * 2);
    if (C.End > 0) {
      EXPECT_EQ(Out.Samples[2 * 200], 1000);
    }
  }
}
