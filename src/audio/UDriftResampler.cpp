#include "UDriftResampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int Taps = 2 * TDriftResampler::HalfTaps;
constexpr int Phases = 512;
using TRow = std::array<float, Taps>;

double BesselI0(double X) {
  double Sum = 1.0, Term = 1.0;
  for (int K = 1; K < 40; ++K) {
    Term *= (X / (2.0 * K)) * (X / (2.0 * K));
    Sum += Term;
  }
  return Sum;
}

// Row P holds the taps for a read position P / Phases of a frame past the
// frame it starts from: tap T weighs frame (start - HalfTaps + 1 + T).
const std::vector<TRow>& Kernel() {
  static const std::vector<TRow> Table = [] {
    constexpr double Beta = 10.0;
    std::vector<TRow> Rows(Phases + 1);
    for (int P = 0; P <= Phases; ++P) {
      const double Phase = double(P) / Phases;
      double Sum = 0.0;
      for (int T = 0; T < Taps; ++T) {
        const double U = double(T - TDriftResampler::HalfTaps + 1) - Phase;  // distance from the read position
        const double Sinc = U == 0.0 ? 1.0 : std::sin(std::numbers::pi * U) / (std::numbers::pi * U);
        const double W = U / TDriftResampler::HalfTaps;
        const double Window = std::abs(W) >= 1.0 ? 0.0 : BesselI0(Beta * std::sqrt(1.0 - W * W)) / BesselI0(Beta);
        Rows[size_t(P)][size_t(T)] = float(Sinc * Window);
        Sum += Sinc * Window;
      }
      // Unity gain at every phase: silence stays silence, DC stays DC.
      for (auto& V : Rows[size_t(P)]) V = float(V / Sum);
    }
    return Rows;
  }();
  return Table;
}

// The kernel laid out for the inner loop: per phase row, the taps and the
// step to the next row, each for one channel and doubled (tap, tap) for two.
struct TLayout {
  std::vector<float> Mono, MonoStep, Stereo, StereoStep;
};

const TLayout& Layout() {
  static const TLayout L = [] {
    const auto& Rows = Kernel();
    TLayout Out;
    for (int P = 0; P < Phases; ++P)
      for (int T = 0; T < Taps; ++T) {
        const float A = Rows[size_t(P)][size_t(T)], B = Rows[size_t(P) + 1][size_t(T)];
        Out.Mono.push_back(A);
        Out.MonoStep.push_back(B - A);
        Out.Stereo.insert(Out.Stereo.end(), {A, A});
        Out.StereoStep.insert(Out.StereoStep.end(), {B - A, B - A});
      }
    return Out;
  }();
  return L;
}

inline int16_t ToPcm(float V) {
  V = std::clamp(V, -32768.0f, 32767.0f);
  return int16_t(V >= 0 ? V + 0.5f : V - 0.5f);
}

constexpr size_t HandOnFrames = 4096;

// Dot products of the taps with interleaved frames, in vectors of four
// floats (GCC and Clang vector extensions; plain SSE on x86-64): for stereo
// the taps come doubled, so both channels of a frame meet their tap in one
// lane pair and the sums need no shuffling until the end.
using TVec = float __attribute__((vector_size(16)));

inline TVec Load(const float* P) {
  TVec V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

// Sums Count products (a multiple of 4) of the taps, interpolated between
// two rows by Fraction, with the input, into the four lanes.
inline TVec Products(const float* Row, const float* Step, float Fraction, const float* In, int Count) {
  TVec S0 = {0, 0, 0, 0}, S1 = {0, 0, 0, 0};
  int I = 0;
  for (; I + 8 <= Count; I += 8) {
    S0 += (Load(Row + I) + Fraction * Load(Step + I)) * Load(In + I);
    S1 += (Load(Row + I + 4) + Fraction * Load(Step + I + 4)) * Load(In + I + 4);
  }
  if (I < Count) S0 += (Load(Row + I) + Fraction * Load(Step + I)) * Load(In + I);
  return S0 + S1;
}
static_assert(TDriftResampler::HalfTaps % 2 == 0, "the taps of one channel come in fours");

}  // namespace

void TDriftResampler::Reset(const WAVEFORMATEX& Format, IWritable* Next) {
  Layout();
  FNext = Next;
  FChannels = std::max<unsigned>(1, Format.nChannels);
  FInput.clear();
  FHead = 0;
  FBase = 0;
  FKept = 0;
  FPoints.clear();
  FSeg = 0;
  FOut = 0;
  FEnd = UINT64_MAX;
  FFailed = false;
  FPending.clear();
  FLastError.clear();
}

void TDriftResampler::Map(double In, double Out) {
  if (!FPoints.empty()) {
    In = std::max(In, FPoints.back().In);
    Out = std::max(Out, FPoints.back().Out);
  }
  FPoints.push_back({In, Out});
  Emit(false);
}

void TDriftResampler::EndAt(uint64_t Frames) {
  FEnd = Frames;
  if (FOut > Frames) {
    // Made already but not yet handed on: taken back.
    const uint64_t Over = std::min<uint64_t>(FOut - Frames, FPending.size() / FChannels);
    FPending.resize(FPending.size() - size_t(Over) * FChannels);
    FOut -= Over;
  }
}

bool TDriftResampler::Write(const void* Data, int32_t DataSize) {
  if (Data == nullptr || DataSize < 0) return false;
  if (FFailed) return false;
  const auto* S = static_cast<const int16_t*>(Data);
  const size_t Frames = size_t(DataSize) / (2 * FChannels);
  // What no tap reads any more goes once it is a good part of the buffer.
  if (FHead >= 8192 * FChannels && FHead * 2 >= FInput.size()) {
    FInput.erase(FInput.begin(), FInput.begin() + long(FHead));
    FHead = 0;
  }
  const size_t Old = FInput.size();
  FInput.resize(Old + Frames * FChannels);
  for (size_t I = 0; I < Frames * FChannels; ++I) FInput[Old + I] = float(S[I]);
  FKept += Frames;
  return Emit(false);
}

bool TDriftResampler::Finish() {
  bool Ok = Emit(true) && Flush();
  if (FNext && !FNext->Finish()) Ok = false;
  return Ok && !FFailed;
}

bool TDriftResampler::Place(uint64_t K, bool Finishing, double& X, bool& Gap) {
  Gap = false;
  const double Kd = double(K);
  if (FPoints.empty()) {
    if (!Finishing) return false;
    X = Kd;
    return true;
  }
  // The segment that holds K: outputs only grow, so the search starts from
  // the last one and points wholly behind go.
  while (FSeg + 1 < FPoints.size() && FPoints[FSeg + 1].Out <= Kd) ++FSeg;
  if (FSeg >= 64) {
    FPoints.erase(FPoints.begin(), FPoints.begin() + long(FSeg));
    FSeg = 0;
  }
  const TPoint& P = FPoints[FSeg];
  if (Kd < P.Out) {  // before the first point: the first segment's slope, backwards
    X = P.In - (P.Out - Kd) * Slope(FSeg, +1);
    return true;
  }
  if (FSeg + 1 < FPoints.size()) {
    const TPoint& Q = FPoints[FSeg + 1];
    if (Q.In <= P.In) {
      Gap = true;
      return true;
    }
    X = P.In + (Kd - P.Out) * (Q.In - P.In) / (Q.Out - P.Out);
    return true;
  }
  if (!Finishing) return false;
  X = P.In + (Kd - P.Out) * Slope(FSeg, -1);
  return true;
}

double TDriftResampler::Slope(size_t From, int Direction) const {
  // Input frames per output frame of the nearest segment that has a length,
  // looking forward or back from point From; 1 without one.
  for (size_t I = From; I < FPoints.size();) {
    const size_t J = Direction > 0 ? I + 1 : I - 1;
    if (Direction < 0 && I == 0) break;
    if (J >= FPoints.size()) break;
    const TPoint& A = Direction > 0 ? FPoints[I] : FPoints[J];
    const TPoint& B = Direction > 0 ? FPoints[J] : FPoints[I];
    if (B.Out > A.Out && B.In > A.In) return (B.In - A.In) / (B.Out - A.Out);
    I = J;
  }
  return 1.0;
}

float TDriftResampler::Sample(unsigned Channel, int64_t Frame) const {
  if (Frame < int64_t(FBase) || Frame >= int64_t(FBase + FKept)) return 0.0f;
  return FInput[FHead + size_t(Frame - int64_t(FBase)) * FChannels + Channel];
}

bool TDriftResampler::Emit(bool Finishing) {
  if (FFailed) return false;
  const TLayout& Lay = Layout();
  const uint64_t InputEnd = FBase + FKept;
  while (FOut < FEnd) {
    double X = 0.0;
    bool Gap = false;
    if (!Place(FOut, Finishing, X, Gap)) break;
    if (Gap || X < 0.0) {
      // Silence in a gap, and before the first frame: nothing rings ahead of
      // what came, where the endpoint delivered nothing.
      FPending.insert(FPending.end(), FChannels, 0);
    } else {
      const double N = std::floor(X);
      const int64_t Start = int64_t(N) - HalfTaps + 1;  // first frame a tap reads
      if (!Finishing && Start + Taps > int64_t(InputEnd)) break;  // wants frames still to come
      if (Finishing && FEnd == UINT64_MAX && X >= double(InputEnd)) break;  // the input is over
      const double P = (X - N) * Phases;
      const int Row = std::min(int(P), Phases - 1);
      const float F = float(P - Row);
      const bool Inside = Start >= int64_t(FBase) && Start + Taps <= int64_t(InputEnd);
      if (Inside && FChannels <= 2) {
        const float* In = FInput.data() + FHead + size_t(Start - int64_t(FBase)) * FChannels;
        const size_t At = size_t(Row) * Taps * FChannels;
        if (FChannels == 2) {
          const TVec S = Products(&Lay.Stereo[At], &Lay.StereoStep[At], F, In, 2 * Taps);
          FPending.push_back(ToPcm(S[0] + S[2]));
          FPending.push_back(ToPcm(S[1] + S[3]));
        } else {
          const TVec S = Products(&Lay.Mono[At], &Lay.MonoStep[At], F, In, Taps);
          FPending.push_back(ToPcm((S[0] + S[1]) + (S[2] + S[3])));
        }
      } else {
        const size_t At = size_t(Row) * Taps;
        for (unsigned C = 0; C < FChannels; ++C) {
          float Sum = 0.0f;
          for (int T = 0; T < Taps; ++T)
            Sum += (Lay.Mono[At + size_t(T)] + F * Lay.MonoStep[At + size_t(T)]) * Sample(C, Start + T);
          FPending.push_back(ToPcm(Sum));
        }
      }
      // Frames no later read can go.
      const int64_t Keep = std::max<int64_t>(int64_t(FBase), Start);
      const size_t Drop = size_t(Keep - int64_t(FBase));
      FHead += Drop * FChannels;
      FBase += Drop;
      FKept -= Drop;
    }
    ++FOut;
    if (FPending.size() >= HandOnFrames * FChannels && !Flush()) return false;
  }
  return !FFailed;
}

bool TDriftResampler::Flush() {
  if (FPending.empty() || FFailed) return !FFailed;
  const bool Ok = !FNext || FNext->Write(FPending.data(), int32_t(FPending.size() * sizeof(int16_t)));
  FPending.clear();
  if (!Ok) {
    FFailed = true;
    FLastError = "TDriftResampler: the next stage refused its frames";
  }
  return Ok;
}
