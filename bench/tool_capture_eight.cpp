// Cost of capturing and recording several endpoints at once: opens the first
// N capture endpoints of the sound server (PULSE_SERVER), lets their capture
// threads run past the server's start-up, records all of them for the given
// time (one recording: one start and one stop instant), and prints the
// process's CPU time and peak memory per endpoint; given the server's
// process id, also the server's CPU time over the same span.
//
//   tool_capture_eight [seconds=20] [output folder=$TMPDIR] [endpoints=8] [server pid] [meters]
//
// The last lines are for scripts: "cpu-process <s>", "cpu-server <s>" and
// "wall <s>" of the recording.
//
// bench/capture_eight.sh runs it against a private server with eight tone
// sources (48000 Hz stereo).
#include <sys/resource.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchCapture.h"

namespace {

using TClock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  auto S = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
  return S(U.ru_utime) + S(U.ru_stime);
}

double Seconds(TClock::duration D) { return std::chrono::duration<double>(D).count(); }

// User and system CPU seconds of another process; -1 without one.
double ProcessCpuSeconds(long Pid) {
  return Pid > 0 ? bench::StatCpuSeconds(bench::ReadText("/proc/" + std::to_string(Pid) + "/stat")) : -1;
}

// CPU seconds of the process's threads, summed by thread name.
std::map<std::string, double> CpuByThreadName() {
  std::map<std::string, double> R;
  DIR* Dir = opendir("/proc/self/task");
  if (!Dir) return R;
  while (dirent* E = readdir(Dir)) {
    if (E->d_name[0] == '.') continue;
    const std::string Text = bench::ReadText(std::string("/proc/self/task/") + E->d_name + "/stat");
    size_t Open = Text.find('('), Close = Text.rfind(')');
    if (Open == std::string::npos || Close == std::string::npos) continue;
    R[Text.substr(Open + 1, Close - Open - 1)] += bench::StatCpuSeconds(Text);
  }
  closedir(Dir);
  return R;
}

}  // namespace

int main(int argc, char** argv) {
  const double RecordSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  std::string Folder = argc > 2 ? argv[2] : TempPath();
  if (Folder.back() != '/') Folder += '/';
  const unsigned Wanted = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 8u;
  const long ServerPid = argc > 4 ? std::atol(argv[4]) : 0;
  const bool Watch = argc > 5 && std::string(argv[5]) == "meters";

  const long BaseKb = bench::StatusKb("VmRSS");
  std::vector<std::unique_ptr<TDevice>> Devices = bench::OpenCaptureDevices(Wanted, "tool_capture_eight");
  if (Devices.empty()) return 1;

  // "meters": the levels read every 50 ms, as the window's meters do while
  // they are on the screen; without it nobody reads them (a hidden window).
  std::atomic<bool> Watching{Watch};
  std::thread Meters([&] {
    while (Watching) {
      for (auto& D : Devices) (void)D->GetAmplitude();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // Capture only, past the sound server's start-up; then the same again,
  // measured, to tell the cost of capturing from that of recording.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double CaptureCpu0 = CpuSeconds();
  const auto C0 = TClock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double CaptureShare = (CpuSeconds() - CaptureCpu0) / Seconds(TClock::now() - C0) / Wanted * 100.0;
  const long CaptureKb = bench::StatusKb("VmRSS");

  const double Cpu0 = CpuSeconds();
  const double Server0 = ProcessCpuSeconds(ServerPid);
  const auto Threads0 = CpuByThreadName();
  const auto T0 = TClock::now();
  const REFERENCE_TIME StartAt = RecordingInstant();
  for (size_t I = 0; I < Devices.size(); ++I)
    Devices[I]->StartRecording(Folder + std::to_string(I + 1) + ".wav", StartAt);
  std::this_thread::sleep_for(std::chrono::duration<double>(RecordSeconds));
  const REFERENCE_TIME StopAt = RecordingInstant();
  for (auto& D : Devices) D->StopRecording(StopAt);
  std::vector<std::string> Files, All;
  for (auto& D : Devices) {
    D->GetRecordedFiles(&Files);
    All.insert(All.end(), Files.begin(), Files.end());
  }
  const double Wall = Seconds(TClock::now() - T0);
  const double Cpu = CpuSeconds() - Cpu0;
  const double ServerCpu = ServerPid > 0 ? ProcessCpuSeconds(ServerPid) - Server0 : -1;
  auto Threads = CpuByThreadName();
  for (auto& [Name, Value] : Threads) Value -= Threads0.count(Name) ? Threads0.at(Name) : 0.0;
  const long PeakKb = bench::StatusKb("VmHWM");
  Watching = false;
  Meters.join();

  long long Bytes = 0;
  for (const auto& F : All) {
    std::ifstream In(F, std::ios::binary | std::ios::ate);
    Bytes += In ? static_cast<long long>(In.tellg()) : 0;
  }
  Devices.clear();

  const double N = double(Wanted);
  const double SharePerEndpoint = Cpu / Wall / N * 100.0;
  const double MbPerEndpoint = double(PeakKb - BaseKb) / 1024.0 / N;
  std::printf("endpoints                 %u (recorded %zu files, %.1f MB), levels %s\n", Wanted, All.size(),
              Bytes / 1048576.0, Watch ? "read every 50 ms (meters on the screen)" : "unread (no meter on the screen)");
  std::printf("recording time            %.2f s\n", Wall);
  std::printf("process CPU time          %.3f s (%.2f %% of one core)\n", Cpu, Cpu / Wall * 100.0);
  std::printf("CPU per endpoint          %.3f %% of one core\n", SharePerEndpoint);
  std::printf("  capture alone           %.3f %% (measured before the recording)\n", CaptureShare);
  for (const auto& [Name, Value] : Threads)
    std::printf("  threads %-16s %.3f %% per endpoint\n", ("\"" + Name + "\"").c_str(), Value / Wall / N * 100.0);
  std::printf("resident: start %.1f MB, capturing %.1f MB, peak %.1f MB\n", BaseKb / 1024.0, CaptureKb / 1024.0,
              PeakKb / 1024.0);
  std::printf("peak memory per endpoint  %.2f MB (peak above start, / %u; target <= 3 MB)\n", MbPerEndpoint, Wanted);
  const bool Ok = All.size() == Wanted && MbPerEndpoint <= 3.0;
  std::printf("%s\n", Ok ? "within targets" : "OUTSIDE TARGETS");
  std::printf("cpu-process %.3f\ncpu-server %.3f\nwall %.3f\n", Cpu, ServerCpu, Wall);
  return Ok ? 0 : 2;
}
