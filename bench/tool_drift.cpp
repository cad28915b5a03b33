// Two endpoints whose clocks are apart, recorded together: the test's
// feeder writes the same clicks into two pipe sources of the sound server
// (PULSE_SERVER), one at 48 kHz running Ppm fast and one at 44.1 kHz at its
// nominal rate; both are recorded as one recording for the given time with
// nobody reading their levels (as the hidden recorder of a host records),
// and the clicks of the two files are compared: the offset of the first
// click pair, of the last, and the worst, with what the offset at the end
// would be if each file followed its device's own clock.
//
//   tool_drift FAST_FIFO NOMINAL_FIFO [seconds=600] [ppm=200] [folder=$TMPDIR]
//
// The sources must be "fast" and "nominal" (module-pipe-source, s16le mono,
// reading those FIFOs); bench/drift.sh sets them up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClickFeeder.h"
#include "SignalAnalysis.h"
#include "UDevice.h"
#include "UDeviceManager.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tool_drift FAST_FIFO NOMINAL_FIFO [seconds] [ppm] [folder]\n");
    return 2;
  }
  const double Seconds = argc > 3 ? std::atof(argv[3]) : 600.0;
  const double Ppm = argc > 4 ? std::atof(argv[4]) : 200.0;
  std::string Folder = argc > 5 ? argv[5] : TempPath();
  if (Folder.back() != '/') Folder += '/';

  TClickFeeder Feeder({{argv[1], 48000, Ppm}, {argv[2], 44100, 0.0}}, 4);
  if (!Feeder.Ok()) {
    std::fprintf(stderr, "tool_drift: cannot write the FIFOs\n");
    return 1;
  }
  GetAudioSystem()->WaitReady(std::chrono::seconds(3));
  TDeviceManager Manager;
  Manager.UpdateList();
  TDevice* Fast = Manager.DeviceByID("fast");
  TDevice* Nominal = Manager.DeviceByID("nominal");
  if (!Fast || !Nominal) {
    std::fprintf(stderr, "tool_drift: no sources \"fast\" and \"nominal\" (is PULSE_SERVER set?)\n");
    return 1;
  }
  // Started at once, as a host's first request would be.
  const std::string A = Folder + "fast.wav", B = Folder + "nominal.wav";
  const REFERENCE_TIME StartAt = RecordingInstant();
  Fast->StartRecording(A, StartAt);
  Nominal->StartRecording(B, StartAt);
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  const REFERENCE_TIME StopAt = RecordingInstant();
  Fast->StopRecording(StopAt);
  Nominal->StopRecording(StopAt);
  std::vector<std::string> Files;
  Fast->GetRecordedFiles(&Files);
  Nominal->GetRecordedFiles(&Files);
  const double FastPpm = Fast->RecThread().ClockPpm(), NominalPpm = Nominal->RecThread().ClockPpm();

  const sig::TClickScan SA = sig::ScanClicks(A), SB = sig::ScanClicks(B);
  if (!SA.Complete || !SB.Complete || SA.Peaks.empty() || SB.Peaks.empty()) {
    std::fprintf(stderr, "tool_drift: the files are incomplete or hold no clicks\n");
    return 1;
  }
  const sig::TClickOffsets O = sig::CompareClicks(SA.Peaks, SB.Peaks, 44.1);
  auto Ms = [](double Frames) { return Frames / 44.1; };
  std::printf("recorded                  %.1f s, %zu and %zu clicks, %llu and %llu frames\n", Seconds,
              SA.Peaks.size(), SB.Peaks.size(), (unsigned long long)SA.Frames, (unsigned long long)SB.Frames);
  std::printf("clocks measured           fast %+.1f ppm, nominal %+.1f ppm (fed %+.0f ppm apart)\n", FastPpm,
              NominalPpm, Ppm);
  std::printf("click offset, first       %.3f ms\n", Ms(std::abs(SA.Peaks.front() - SB.Peaks.front())));
  std::printf("click offset, last        %.3f ms\n", Ms(std::abs(SA.Peaks.back() - SB.Peaks.back())));
  std::printf("click offset, worst       %.3f ms (%zu of %zu within 1 ms)\n", Ms(O.Worst), O.Matched,
              SA.Peaks.size());
  std::printf("uncorrected, at the end   %.1f ms (each file on its device's own clock)\n",
              Seconds * Ppm * 1e-3);
  return O.Worst <= 44.1 && O.Matched == SA.Peaks.size() ? 0 : 3;
}
