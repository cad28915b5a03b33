// A long recording of the sound server's first eight capture endpoints, each
// a tone source (module-sine: a whole number of hertz, phase-continuous):
// one recording, one start and one stop instant, then every file is checked.
//
//   tool_soak [seconds=600] [output folder=$TMPDIR] [endpoints=8]
//
// For every file: its length, its tone's frequency, and the phase of the
// tone second by second against one sine over the whole file. A frame lost
// or doubled anywhere moves every later second by one frame (22.7 us at
// 44100 Hz), whatever the tone, so the worst departure says whether the
// file is whole. Across the files: how far their lengths lie apart. Of the
// process: its resident memory every ten seconds, flat after the first
// minute when nothing grows. bench/soak.sh runs it against a private server.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

#include "BenchCapture.h"
#include "UWAV.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr double Pi = std::numbers::pi;

struct TFileFigures {
  std::string Name;
  double Seconds = 0;
  size_t Frames = 0;
  double Tone = 0;            // Hz, whole
  double WorstDriftUs = 0;    // largest departure of a second's phase from the whole file's sine
  double WeakestSecond = 0;   // the smallest amplitude of any second, full scale 1
};

// Channel 0 of a 16-bit WAV file.
std::vector<float> FirstChannel(const std::string& Name, double& Rate) {
  TWAVFile Wav(Name);
  const auto& F = Wav.Format();
  Rate = F.nSamplesPerSec;
  const int64_t Bytes = Wav.DataSize();
  std::vector<float> X;
  X.reserve(size_t(Bytes / F.nBlockAlign));
  std::vector<int16_t> Block(size_t(F.nSamplesPerSec) * F.nChannels);
  for (int64_t At = 0; At < Bytes;) {
    const int32_t Got = Wav.Read(At, int32_t(Block.size() * 2), Block.data());
    if (Got <= 0) break;
    for (int32_t I = 0; I + F.nChannels <= Got / 2; I += F.nChannels) X.push_back(Block[size_t(I)] / 32768.0f);
    At += Got;
  }
  return X;
}

TFileFigures Examine(const std::string& Name) {
  TFileFigures R;
  R.Name = Name;
  double Rate = 0;
  std::vector<float> X = FirstChannel(Name, Rate);
  R.Frames = X.size();
  R.Seconds = double(X.size()) / Rate;
  if (X.size() < size_t(Rate) * 3) return R;
  // The frequency from the rising zero crossings, to the nearest hertz.
  size_t Crossings = 0;
  for (size_t I = 1; I < X.size(); ++I) Crossings += X[I - 1] < 0 && X[I] >= 0;
  R.Tone = std::round(double(Crossings) / R.Seconds);
  const double W = 2 * Pi * R.Tone / Rate;
  // Each whole second away from the ends, fitted with a sine of that
  // frequency over the file's own sample numbers: its phase stays put
  // unless frames were lost or doubled before it.
  const size_t Second = size_t(Rate);
  double First = 0;
  R.WeakestSecond = 1e9;
  for (size_t From = Second / 10, K = 0; From + Second + Second / 10 <= X.size(); From += Second, ++K) {
    double Scc = 0, Sss = 0, Scs = 0, Sxc = 0, Sxs = 0;
    for (size_t I = From; I < From + Second; ++I) {
      const double C = std::cos(W * double(I)), S = std::sin(W * double(I));
      Scc += C * C, Sss += S * S, Scs += C * S, Sxc += X[I] * C, Sxs += X[I] * S;
    }
    const double D = Scc * Sss - Scs * Scs;
    const double A = (Sxc * Sss - Sxs * Scs) / D, B = (Sxs * Scc - Sxc * Scs) / D;
    const double Phase = std::atan2(A, B);
    R.WeakestSecond = std::min(R.WeakestSecond, std::hypot(A, B));
    if (K == 0) First = Phase;
    const double Drift = std::remainder(Phase - First, 2 * Pi) / (2 * Pi * R.Tone) * 1e6;
    R.WorstDriftUs = std::max(R.WorstDriftUs, std::fabs(Drift));
  }
  return R;
}

}  // namespace

int main(int argc, char** argv) {
  const double RecordSeconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  std::string Folder = argc > 2 ? argv[2] : TempPath();
  if (Folder.back() != '/') Folder += '/';
  const unsigned Wanted = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 8u;

  std::vector<std::unique_ptr<TDevice>> Devices = bench::OpenCaptureDevices(Wanted, "tool_soak");
  if (Devices.empty()) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(5));  // past the server's start-up

  std::vector<std::string> Files;
  const REFERENCE_TIME StartAt = RecordingInstant();
  for (size_t I = 0; I < Devices.size(); ++I) {
    Files.push_back(Folder + "soak" + std::to_string(I + 1) + ".wav");
    Devices[I]->StartRecording(Files.back(), StartAt);
  }
  const auto T0 = TClock::now();
  std::vector<std::pair<double, long>> Resident;  // seconds into the recording, kB
  for (;;) {
    const double At = std::chrono::duration<double>(TClock::now() - T0).count();
    Resident.emplace_back(At, bench::StatusKb("VmRSS"));
    if (At >= RecordSeconds) break;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(10.0, RecordSeconds - At)));
  }
  const REFERENCE_TIME StopAt = RecordingInstant();
  for (auto& D : Devices) D->StopRecording(StopAt);
  for (auto& D : Devices) {
    std::vector<std::string> List;
    D->GetRecordedFiles(&List);
  }
  Devices.clear();

  bool Ok = true;
  std::printf("%-10s %10s %12s %8s %16s %14s\n", "file", "seconds", "frames", "tone", "worst drift us",
              "weakest second");
  size_t Shortest = SIZE_MAX, Longest = 0;
  for (const auto& F : Files) {
    const TFileFigures R = Examine(F);
    Shortest = std::min(Shortest, R.Frames);
    Longest = std::max(Longest, R.Frames);
    std::printf("%-10s %10.3f %12zu %8.0f %16.2f %14.3f\n", F.substr(Folder.size()).c_str(), R.Seconds, R.Frames,
                R.Tone, R.WorstDriftUs, R.WeakestSecond);
    // Under a quarter of a frame: no frame lost or doubled, no gap of silence.
    Ok = Ok && R.Tone > 0 && R.WorstDriftUs < 5.0 && R.WeakestSecond > 0.4;
  }
  const double Spread = double(Longest - Shortest) / 44.1;
  std::printf("lengths lie within %zu frames (%.3f ms; 1 ms allowed)\n", Longest - Shortest, Spread);
  Ok = Ok && Spread <= 1.0;

  long AfterMinute = 0, Low = LONG_MAX, High = 0;
  for (const auto& [At, Kb] : Resident) {
    if (At < 60.0) continue;
    if (AfterMinute == 0) AfterMinute = Kb;
    Low = std::min(Low, Kb);
    High = std::max(High, Kb);
  }
  std::printf("resident memory: at the start %.1f MB", Resident.front().second / 1024.0);
  if (AfterMinute > 0) {
    std::printf(", after a minute %.1f MB, from then on %.1f..%.1f MB (growth %.2f MB; flat: under 1 MB)\n",
                AfterMinute / 1024.0, Low / 1024.0, High / 1024.0, (High - AfterMinute) / 1024.0);
    Ok = Ok && High - AfterMinute < 1024;
  } else {
    std::printf(" (a recording under a minute says nothing about growth)\n");
  }
  std::printf("%s\n", Ok ? "soak passed" : "SOAK FAILED");
  return Ok ? 0 : 2;
}
