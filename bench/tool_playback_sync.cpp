// How closely players of one action sound together, and what playing costs:
//  1. two WAV files holding the same click train, file A's clicks in the left
//     channel and file B's in the right, played by one play action of two
//     players and recorded from the default output's monitor; per click, the
//     offset between A's copy and B's, at the start and after a seek (also of
//     one action) to the middle;
//  2. four files played at once for a while: the process's CPU time.
// For comparison it also measures two players started 20 ms apart outside a
// play action, which shows what the measurement makes of an offset.
//
//   tool_playback_sync [seconds of the four-file run=20] [work folder=$TMPDIR]
//
// bench/playback_sync.sh runs it against a private sound server (a null sink
// at 48000 Hz as the default output, so the server resamples what it plays).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MonitorRecorder.h"
#include "PulseConnection.h"
#include "UPlayer.h"
#include "UWAV.h"

namespace {

using namespace std::chrono_literals;

constexpr double Rate = 44100;
constexpr double ClickEvery = 0.25;  // seconds
constexpr double FileSeconds = 12;

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  auto S = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
  return S(U.ru_utime) + S(U.ru_stime);
}

void Write(const std::string& Name, const std::vector<int16_t>& Stereo) {
  TWAVFile Wav(Name, 2, 44100, 16);
  Wav.Write(Stereo.data(), static_cast<int32_t>(Stereo.size() * 2));
  Wav.Finish();
}

// Clicks in one channel: a short raised-cosine pulse every ClickEvery seconds,
// 0.1 s in; the other channel silent.
std::vector<int16_t> ClickTrain(int Channel) {
  std::vector<int16_t> S(static_cast<size_t>(FileSeconds * Rate) * 2, 0);
  constexpr int Width = 9;
  for (double T = 0.1; T < FileSeconds - 0.05; T += ClickEvery) {
    const size_t At = static_cast<size_t>(std::lround(T * Rate));
    for (int I = 0; I < Width; ++I)
      S[(At + I) * 2 + Channel] = static_cast<int16_t>(24000 * 0.5 * (1 - std::cos(2 * M_PI * (I + 1) / (Width + 1))));
  }
  return S;
}

std::vector<int16_t> Tone(double Freq) {
  std::vector<int16_t> S(static_cast<size_t>(30 * Rate) * 2);
  for (size_t F = 0; F < S.size() / 2; ++F)
    S[2 * F] = S[2 * F + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * Freq * double(F) / Rate));
  return S;
}

// The peaks of one channel's clicks, in frames (sub-sample, parabolic).
std::vector<double> Peaks(const std::vector<int16_t>& S, int Channel) {
  std::vector<double> At;
  const size_t N = S.size() / 2;
  auto X = [&](size_t F) { return double(S[F * 2 + Channel]); };
  for (size_t F = 1; F + 1 < N; ++F) {
    if (X(F) < 8000 || X(F) < X(F - 1) || X(F) <= X(F + 1)) continue;
    if (!At.empty() && double(F) - At.back() < Rate * ClickEvery / 2) continue;
    const double A = X(F - 1), B = X(F), C = X(F + 1);
    const double Den = A - 2 * B + C;
    At.push_back(double(F) + (Den != 0 ? 0.5 * (A - C) / Den : 0.0));
  }
  return At;
}

struct TOffsets {
  std::vector<double> Start, AfterSeek;  // ms, right minus left, per click
};

// Pairs every left click with the right one nearest to it; the run after the
// seek begins at the first spacing that is not the click train's own.
TOffsets Measure(const std::vector<int16_t>& S) {
  const auto L = Peaks(S, 0), R = Peaks(S, 1);
  TOffsets O;
  bool Seeked = false;
  for (size_t I = 0; I < L.size(); ++I) {
    if (I > 0 && std::fabs(L[I] - L[I - 1] - ClickEvery * Rate) > 0.005 * Rate) Seeked = true;
    auto Near = std::min_element(R.begin(), R.end(), [&](double A, double B) {
      return std::fabs(A - L[I]) < std::fabs(B - L[I]);
    });
    if (Near == R.end() || std::fabs(*Near - L[I]) > 0.05 * Rate) continue;
    (Seeked ? O.AfterSeek : O.Start).push_back((*Near - L[I]) * 1000 / Rate);
  }
  return O;
}

double Largest(const std::vector<double>& V, size_t First) {
  double M = 0;
  for (size_t I = 0; I < std::min(First, V.size()); ++I) M = std::max(M, std::fabs(V[I]));
  return M;
}

bool WaitPosition(const TMediaPlayer& P, int64_t Ms) {
  for (int I = 0; I < 3000; ++I) {
    if (P.Position() >= Ms) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const double RunSeconds = argc > 1 ? std::atof(argv[1]) : 20;
  const char* Tmp = std::getenv("TMPDIR");
  const std::string Dir = std::string(argc > 2 ? argv[2] : (Tmp && *Tmp ? Tmp : "/tmp")) + "/";
  auto Connection = TPulseConnection::Instance();
  if (!Connection || !Connection->WaitForServer(5s)) {
    std::fprintf(stderr, "no sound server (PULSE_SERVER)\n");
    return 1;
  }
  TPulseEndpointInfo Output;
  if (Connection->Model().DefaultEndpoint(eRender, Output) != S_OK) {
    std::fprintf(stderr, "no default output\n");
    return 1;
  }

  // 1. Two players, one action: at the start and after a seek.
  Write(Dir + "clicks_a.wav", ClickTrain(0));
  Write(Dir + "clicks_b.wav", ClickTrain(1));
  auto Monitor = std::make_unique<TMonitorRecorder>(Output.MonitorSource);
  if (!Monitor->WaitFrames(4410)) {
    std::fprintf(stderr, "the output's monitor delivers nothing\n");
    return 1;
  }
  TMediaPlayer A, B;
  A.SetFileName(Dir + "clicks_a.wav");
  B.SetFileName(Dir + "clicks_b.wav");
  A.Open();
  B.Open();
  Monitor->Clear();
  {
    TPlayTogether Together;
    A.Play();
    B.Play();
  }
  WaitPosition(A, 3000);
  {
    TPlayTogether Together;
    for (TMediaPlayer* P : {&A, &B}) {
      P->SetPosition(6040);  // between two clicks
      P->Play();
    }
  }
  WaitPosition(A, 9000);
  {
    TPlayTogether Together;
    A.Stop();
    B.Stop();
  }
  const TOffsets O = Measure(Monitor->Samples());

  // For comparison, what the measurement shows of players that are not
  // started together: the second one 20 ms after the first.
  Monitor->Clear();
  A.SetPosition(0);
  B.SetPosition(0);
  A.Play();
  std::this_thread::sleep_for(20ms);
  B.Play();
  WaitPosition(A, 2000);
  A.Stop();
  B.Stop();
  const TOffsets Apart = Measure(Monitor->Samples());
  Monitor.reset();
  std::printf("onset offset of two players of one play action (right copy minus left, per click)\n");
  std::printf("  at the start      %zu clicks, largest |offset| %.4f ms over the first 4, %.4f ms over all\n",
              O.Start.size(), Largest(O.Start, 4), Largest(O.Start, O.Start.size()));
  std::printf("  after a seek      %zu clicks, largest |offset| %.4f ms over the first 4, %.4f ms over all\n",
              O.AfterSeek.size(), Largest(O.AfterSeek, 4), Largest(O.AfterSeek, O.AfterSeek.size()));
  const bool Held = !O.Start.empty() && !O.AfterSeek.empty() &&
                    Largest(O.Start, O.Start.size()) <= 2.0 && Largest(O.AfterSeek, O.AfterSeek.size()) <= 2.0;
  std::printf("  target 2 ms       %s\n", Held ? "held" : "NOT held");
  std::printf("  for comparison, started 20 ms apart without the play action's hold: %zu clicks, "
              "largest |offset| %.2f ms\n",
              Apart.Start.size(), Largest(Apart.Start, Apart.Start.size()));

  // 2. Four files at once.
  std::vector<std::unique_ptr<TMediaPlayer>> Four;
  for (int I = 0; I < 4; ++I) {
    const std::string Name = Dir + "tone_" + std::to_string(I) + ".wav";
    Write(Name, Tone(300 + 110 * I));
    Four.push_back(std::make_unique<TMediaPlayer>());
    Four.back()->SetFileName(Name);
    Four.back()->Open();
  }
  const auto T0 = std::chrono::steady_clock::now();
  const double Cpu0 = CpuSeconds();
  {
    TPlayTogether Together;
    for (auto& P : Four) P->Play();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(RunSeconds));
  const int64_t Heard = Four[0]->Position();
  const double Cpu1 = CpuSeconds();
  const double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  for (auto& P : Four) P->Stop();
  std::printf("four files playing at once for %.1f s (%.1f s heard)\n", Wall, Heard / 1000.0);
  std::printf("  process CPU time  %.3f s = %.2f %% of one core\n", Cpu1 - Cpu0, 100 * (Cpu1 - Cpu0) / Wall);
  for (const char* F : {"clicks_a.wav", "clicks_b.wav"}) std::remove((Dir + F).c_str());
  for (int I = 0; I < 4; ++I) std::remove((Dir + "tone_" + std::to_string(I) + ".wav").c_str());
  return Held ? 0 : 2;
}
