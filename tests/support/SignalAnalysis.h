// Test tools for converted sound: test tones, a least-squares sine fit for
// SINAD, frequency by zero crossings, steps and runs of zeros, WAV reading, and
// an IWritable that keeps what it receives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "TempDir.h"
#include "UAudioConverter.h"

namespace sig {

// Interleaved test tone: channel C has phase C × 0.7 rad.
inline std::vector<float> SineFloat(size_t Frames, int Channels, double Rate, double Freq, double Dbfs,
                                    size_t FirstFrame = 0) {
  std::vector<float> S(Frames * Channels);
  const double A = std::pow(10.0, Dbfs / 20.0);
  for (size_t F = 0; F < Frames; ++F)
    for (int C = 0; C < Channels; ++C)
      S[F * Channels + C] =
          static_cast<float>(A * std::sin(2 * std::numbers::pi * Freq * double(F + FirstFrame) / Rate + 0.7 * C));
  return S;
}

inline std::vector<int16_t> SinePcm(size_t Frames, int Channels, double Rate, double Freq, double Dbfs,
                                    size_t FirstFrame = 0) {
  const std::vector<float> F = SineFloat(Frames, Channels, Rate, Freq, Dbfs, FirstFrame);
  std::vector<int16_t> S(F.size());
  for (size_t I = 0; I < F.size(); ++I) S[I] = static_cast<int16_t>(std::lround(F[I] * 32767.0));
  return S;
}

// One channel out of interleaved 16-bit samples.
inline std::vector<double> Channel(const std::vector<int16_t>& S, int Channels, int C) {
  std::vector<double> X(S.size() / Channels);
  for (size_t I = 0; I < X.size(); ++I) X[I] = S[I * Channels + C];
  return X;
}

inline std::vector<int16_t> AsPcm16(const std::vector<uint8_t>& Bytes) {
  std::vector<int16_t> S(Bytes.size() / 2);
  if (!S.empty()) std::memcpy(S.data(), Bytes.data(), S.size() * 2);
  return S;
}

// Power of the frequency Freq in X (Goertzel), per sample: a sine of
// amplitude A over many periods gives about A² / 4, other frequencies little.
inline double ToneEnergy(const std::vector<double>& X, double Freq, double Rate) {
  if (X.empty()) return 0;
  const double K = 2 * std::cos(2 * std::numbers::pi * Freq / Rate);
  double S1 = 0, S2 = 0;
  for (double V : X) {
    const double S0 = V + K * S1 - S2;
    S2 = S1;
    S1 = S0;
  }
  return (S1 * S1 + S2 * S2 - K * S1 * S2) / double(X.size() * X.size());
}

struct TSineFit {
  double Amplitude = 0;  // of the fitted sine, in sample units
  double SinadDb = 0;    // fitted sine power over residual power
  double ResidualRms = 0;
  double ResidualPeak = 0;  // largest deviation from the fitted sine
};

// Least squares fit of a·cos + b·sin + c at the known frequency over X[From, To).
inline TSineFit FitSine(const std::vector<double>& X, size_t From, size_t To, double Freq, double Rate) {
  double Scc = 0, Sss = 0, Scs = 0, Sc = 0, Ss = 0, Sxc = 0, Sxs = 0, Sx = 0;
  const double N = double(To - From);
  const double W = 2 * std::numbers::pi * Freq / Rate;
  for (size_t I = From; I < To; ++I) {
    const double C = std::cos(W * double(I)), S = std::sin(W * double(I));
    Scc += C * C, Sss += S * S, Scs += C * S, Sc += C, Ss += S;
    Sxc += X[I] * C, Sxs += X[I] * S, Sx += X[I];
  }
  // Normal equations of the 3×3 system, solved by Cramer's rule.
  const double M[3][3] = {{Scc, Scs, Sc}, {Scs, Sss, Ss}, {Sc, Ss, N}};
  const double V[3] = {Sxc, Sxs, Sx};
  auto Det = [](const double A[3][3]) {
    return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
           A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  };
  const double D = Det(M);
  double P[3];
  for (int K = 0; K < 3; ++K) {
    double T[3][3];
    for (int R = 0; R < 3; ++R)
      for (int C = 0; C < 3; ++C) T[R][C] = C == K ? V[R] : M[R][C];
    P[K] = Det(T) / D;
  }
  TSineFit Fit;
  double Res = 0;
  for (size_t I = From; I < To; ++I) {
    const double E = X[I] - (P[0] * std::cos(W * double(I)) + P[1] * std::sin(W * double(I)) + P[2]);
    Res += E * E;
    Fit.ResidualPeak = std::max(Fit.ResidualPeak, std::fabs(E));
  }
  Fit.Amplitude = std::hypot(P[0], P[1]);
  Fit.ResidualRms = std::sqrt(Res / N);
  Fit.SinadDb = 10 * std::log10((Fit.Amplitude * Fit.Amplitude / 2) / (Res / N));
  return Fit;
}

// Frequency from the first and last rising zero crossings (linearly
// interpolated) over X[From, To).
inline double ZeroCrossingFrequency(const std::vector<double>& X, size_t From, size_t To, double Rate) {
  double First = -1, Last = -1;
  int Count = 0;
  for (size_t I = From + 1; I < To; ++I) {
    if (X[I - 1] < 0 && X[I] >= 0) {
      const double T = double(I - 1) + (-X[I - 1]) / (X[I] - X[I - 1]);
      if (First < 0) First = T;
      Last = T;
      ++Count;
    }
  }
  if (Count < 2) return 0;
  return (Count - 1) * Rate / (Last - First);
}

inline double MaxStep(const std::vector<double>& X, size_t From, size_t To) {
  double M = 0;
  for (size_t I = From + 1; I < To; ++I) M = std::max(M, std::fabs(X[I] - X[I - 1]));
  return M;
}

inline size_t LongestZeroRun(const std::vector<double>& X, size_t From, size_t To) {
  size_t Best = 0, Run = 0;
  for (size_t I = From; I < To; ++I) {
    Run = X[I] == 0 ? Run + 1 : 0;
    Best = std::max(Best, Run);
  }
  return Best;
}

// First sample whose size reaches Level.
inline size_t FirstAbove(const std::vector<double>& X, double Level) {
  size_t I = 0;
  while (I < X.size() && std::fabs(X[I]) < Level) ++I;
  return I;
}

inline size_t FirstNonZero(const std::vector<double>& X) {
  size_t I = 0;
  while (I < X.size() && X[I] == 0) ++I;
  return I;
}

struct TWav {
  WAVEFORMATEX Format{};
  std::vector<uint8_t> Data;
  bool Ok = false;
};

// Walks the chunks of a RIFF/WAVE file.
inline TWav ReadWav(const std::string& FileName) {
  TWav W;
  const std::vector<uint8_t> F = ReadFileBytes(FileName);
  if (F.size() < 12 || std::memcmp(F.data(), "RIFF", 4) != 0 || std::memcmp(F.data() + 8, "WAVE", 4) != 0) return W;
  bool HaveFmt = false;
  for (size_t P = 12; P + 8 <= F.size();) {
    const uint32_t Size = ReadLE32(F, P + 4);
    const size_t Body = P + 8;
    if (std::memcmp(F.data() + P, "fmt ", 4) == 0 && Size >= 16) {
      std::memcpy(&W.Format, F.data() + Body, std::min<size_t>(Size, sizeof W.Format));
      HaveFmt = true;
    } else if (std::memcmp(F.data() + P, "data", 4) == 0) {
      const size_t N = std::min<size_t>(Size, F.size() - Body);
      W.Data.assign(F.begin() + long(Body), F.begin() + long(Body + N));
      W.Ok = HaveFmt;
      return W;
    }
    P = Body + Size + (Size & 1);
  }
  return W;
}

// The end of a chain in tests: keeps every byte, counts the calls and can be
// told to refuse writes.
class TCaptureSink : public IWritable {
public:
  bool Write(const void* Data, int32_t DataSize) override {
    ++Writes;
    Sizes.push_back(DataSize);
    if (Refuse) return false;
    const auto* B = static_cast<const uint8_t*>(Data);
    Bytes.insert(Bytes.end(), B, B + DataSize);
    return true;
  }
  bool Finish() override {
    ++Finishes;
    return true;
  }
  std::vector<uint8_t> Bytes;
  std::vector<int32_t> Sizes;
  int Writes = 0;
  int Finishes = 0;
  bool Refuse = false;
};

// A recording read in pieces, for files of hours: whether its sizes agree
// with its length, its length in frames, and the peak of every click in
// channel 0 (a pulse above 0.4 of full scale, at most one in 0.1 s), in
// frames with a fraction (a parabola through the loudest sample and its
// neighbours).
struct TClickScan {
  bool Complete = false;
  uint64_t Frames = 0;
  std::vector<double> Peaks;
};

inline TClickScan ScanClicks(const std::string& File) {
  TClickScan S;
  std::ifstream In(File, std::ios::binary);
  char Header[46];
  if (!In.read(Header, 46)) return S;
  auto Le32 = [&](int At) {
    return uint32_t(uint8_t(Header[At])) | uint32_t(uint8_t(Header[At + 1])) << 8 |
           uint32_t(uint8_t(Header[At + 2])) << 16 | uint32_t(uint8_t(Header[At + 3])) << 24;
  };
  const unsigned Channels = std::max<unsigned>(1, uint8_t(Header[22]));
  const uint64_t DataSize = Le32(42);
  In.seekg(0, std::ios::end);
  S.Complete = uint64_t(In.tellg()) == DataSize + 46 && Le32(4) == DataSize + 38;
  S.Frames = DataSize / (2 * Channels);
  In.seekg(46);
  // Channel 0 of a whole file would be gigabytes: a sliding window will do.
  const double Threshold = 0.4 * 32767;
  std::vector<int16_t> Chunk(size_t(1) << 20);
  std::vector<double> Window;  // channel 0 from frame Base on
  uint64_t Base = 0;
  size_t F = 1;  // into Window
  bool Eof = false;
  while (!Eof || F + 1 < Window.size()) {
    if (!Eof && F + 400 >= Window.size()) {
      In.read(reinterpret_cast<char*>(Chunk.data()), std::streamsize(Chunk.size() * 2));
      const size_t Got = size_t(In.gcount()) / 2;
      Eof = Got < Chunk.size();
      const size_t Keep = std::min<size_t>(F > 2 ? F - 2 : 0, Window.size());
      Window.erase(Window.begin(), Window.begin() + long(Keep));
      Base += Keep;
      F -= Keep;
      for (size_t I = 0; I + Channels <= Got; I += Channels) Window.push_back(Chunk[I]);
      continue;
    }
    if (Window[F] < Threshold) {
      ++F;
      continue;
    }
    size_t Best = F;
    for (size_t I = F; I < std::min(Window.size() - 1, F + 200); ++I)
      if (Window[I] > Window[Best]) Best = I;
    const double A = Window[Best - 1], B = Window[Best], C = Window[Best + 1];
    const double Den = A - 2 * B + C;
    S.Peaks.push_back(double(Base + Best) + (Den != 0 ? 0.5 * (A - C) / Den : 0.0));
    F = Best + 4410;
  }
  return S;
}

// How far each click of A is from the nearest click of B, in frames: the
// largest, and how many clicks of A had one in B within Within frames.
struct TClickOffsets {
  double Worst = 0;
  size_t Matched = 0;
};

inline TClickOffsets CompareClicks(const std::vector<double>& A, const std::vector<double>& B, double Within) {
  TClickOffsets R;
  size_t J = 0;
  for (double P : A) {
    while (J + 1 < B.size() && B[J + 1] <= P) ++J;
    double Near = 1e18;
    for (size_t K = J; K < std::min(B.size(), J + 2); ++K) Near = std::min(Near, std::abs(B[K] - P));
    if (Near <= Within) ++R.Matched;
    R.Worst = std::max(R.Worst, Near);
  }
  return R;
}

}  // namespace sig
