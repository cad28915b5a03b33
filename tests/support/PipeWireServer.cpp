/*
 * Builds a private PipeWire stack for one test under a fresh temporary folder that also serves as
 * HOME and runtime folder, so its sockets, state and configuration stay apart from the machine's
 * own. The constructor starts dbus-daemon, pipewire, wireplumber and pipewire-pulse in that order,
 * records their pids in FPids, and polls pactl until the PulseAudio service answers; then it loads
 * a null sink and makes it the default. Every later pactl call carries the same environment FEnv,
 * so it reaches this instance. Teardown stops the processes in reverse start order and removes the
 * folder, both when the constructor fails and in the destructor.
 */
#include "PipeWireServer.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "PulseServer.h"
#include "TempDir.h"

namespace {

using TClock = std::chrono::steady_clock;

// Asks the shell whether Program resolves as a command: exit status 0 from command -v means it
// does, and the printed path is discarded.
bool OnPath(const std::string& Program) {
  std::string Out;
  return RunProgram({"sh", "-c", "command -v " + Program}, {}, Out) == 0;
}

}  // namespace

// Checks every helper the class runs: the four daemons, pactl and pacat for control and playback,
// and sox for the tone. One missing name makes the answer false.
bool TPipeWireServer::Available() {
  for (const char* P : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl", "pacat", "sox"})
    if (!OnPath(P)) return false;
  return true;
}

TPipeWireServer::TPipeWireServer() {
  const char* Base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
  // which is why the string's own buffer is passed.
  std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/vocatra-pw-XXXXXX";
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("TPipeWireServer: mkdtemp failed");
  // FDir keeps a trailing slash, so every path below is FDir followed by a plain name.
  FDir = Pattern + "/";
  // Everything of the three lives in the runtime folder: their sockets, their
  // state, their configuration look-ups in HOME.
  FEnv = {"XDG_RUNTIME_DIR=" + FDir, "HOME=" + FDir, "XDG_CONFIG_HOME=" + FDir + "config",
          "XDG_STATE_HOME=" + FDir + "state", "PIPEWIRE_RUNTIME_DIR=" + FDir, "PULSE_RUNTIME_PATH=" + FDir + "pulse",
          "DISPLAY=", "WAYLAND_DISPLAY="};
  // A failure from here on can leave some daemons running and the folder in place. The destructor
  // does not run for an object whose constructor throws, so the catch below stops what was started
  // and removes the folder before rethrowing.
  try {
    // The session bus first: wireplumber asks it for device reservation.
    const std::string Address = "unix:path=" + FDir + "bus";
    Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + Address}, "dbus.log");
    // The bus address joins FEnv only after dbus-daemon is started, so the daemons started next
    // and every later pactl call see it.
    FEnv.push_back("DBUS_SESSION_BUS_ADDRESS=" + Address);
    Start({"pipewire"}, "pipewire.log");
    Start({"wireplumber"}, "wireplumber.log");
    Start({"pipewire-pulse"}, "pipewire-pulse.log");
    // Throws if any daemon started so far has already exited, or if the service stays silent for
    // 20 s.
    WaitReady();
    Pactl({"load-module", "module-null-sink", "sink_name=vocatra_out", "rate=48000", "channels=2",
           "sink_properties=device.description=Test-Output"});
    // pipewire-pulse refuses a default ("Not supported") until wireplumber's
    // default-nodes metadata is up, which a loaded machine can reach after
    // the service answers: the request is repeated for a while.
    for (const auto Deadline = TClock::now() + std::chrono::seconds(10);;) {
      // Each failed attempt throws out of RunPactl. It is retried every 100 ms, and the last error
      // is rethrown once 10 s have passed, which is about 100 attempts.
      try {
        Pactl({"set-default-sink", "vocatra_out"});
        break;
      } catch (const std::runtime_error&) {
        if (TClock::now() >= Deadline) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  } catch (...) {
    StopAll();
    std::error_code Ec;
    // The error_code overload keeps this cleanup from throwing over the exception that is about to
    // be rethrown.
    std::filesystem::remove_all(FDir, Ec);
    throw;
  }
}

TPipeWireServer::~TPipeWireServer() {
  // Same cleanup as a failed constructor: the processes in reverse order, then the folder, with
  // removal errors ignored.
  StopAll();
  std::error_code Ec;
  std::filesystem::remove_all(FDir, Ec);
}

void TPipeWireServer::Start(const std::vector<std::string>& Argv, const std::string& LogName) {
  // A failed open gives -1, which SpawnProcess takes to mean inherited output. O_CLOEXEC keeps
  // this descriptor out of other children across exec.
  const int Log = open((FDir + LogName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t Pid = SpawnProcess(Argv, FEnv, Log);
  // After fork the child holds its own copy of the log descriptor, so the parent's copy is closed
  // at once.
  if (Log >= 0) close(Log);
  // Pids are appended in start order, and StopAll walks them in reverse.
  FPids.push_back(Pid);
}

// Polls every 50 ms for up to 20 s. Each round first checks every daemon with WNOHANG, which
// returns the pid only for one that has exited, and fails with the three PipeWire logs. Otherwise
// it runs pactl info with a 5 s limit.
void TPipeWireServer::WaitReady() {
  const auto Deadline = TClock::now() + std::chrono::seconds(20);
  std::string Out;
  while (TClock::now() < Deadline) {
    for (pid_t Pid : FPids) {
      int Status = 0;
      if (waitpid(Pid, &Status, WNOHANG) == Pid)
        throw std::runtime_error("TPipeWireServer: a daemon exited at start:\n" + ReadFileText(FDir + "pipewire.log") +
                                 ReadFileText(FDir + "wireplumber.log") + ReadFileText(FDir + "pipewire-pulse.log"));
    }
    // The PulseAudio service answers once wireplumber has made its default
    // nodes known; an answer with a server name is enough.
    if (RunProgram({"pactl", "--server=" + ServerString(), "info"}, FEnv, Out, 5000) == 0 &&
        Out.find("PipeWire") != std::string::npos)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached only when no round saw both a zero exit status and PipeWire in the answer.
  throw std::runtime_error("TPipeWireServer: no answer from pipewire-pulse within 20 s:\n" +
                           ReadFileText(FDir + "pipewire-pulse.log"));
}

void TPipeWireServer::StopAll() {
  // In reverse start order each process goes before those started ahead of it: any tone players
  // first, then pipewire-pulse, wireplumber and pipewire, and the bus last.
  for (auto It = FPids.rbegin(); It != FPids.rend(); ++It) StopProcessGroup(*It);
  // Clearing the list makes a second call do nothing.
  FPids.clear();
}

std::string TPipeWireServer::Pactl(const std::vector<std::string>& Args) const {
  // FEnv goes along so that pactl finds the same runtime folder and bus as the daemons.
  return RunPactl(ServerString(), FEnv, Args);
}

// Builds a tone source from three parts: a null sink named Name_feed, a remap source named Name
// over that sink's monitor, and a sox-to-pacat pipeline that plays the sine into the feed.
void TPipeWireServer::AddToneSource(const std::string& Name, uint32_t Rate, uint32_t Channels, uint32_t Frequency,
                                    const std::string& Description) {
  const std::string Feed = Name + "_feed";
  // A Channels of 1 maps to mono, and any other count gets the two-channel front map. For example,
  // Channels 2 gives front-left,front-right.
  const std::string Map = Channels == 1 ? "mono" : "front-left,front-right";
  Pactl({"load-module", "module-null-sink", "sink_name=" + Feed, "rate=" + std::to_string(Rate),
         "channels=" + std::to_string(Channels), "channel_map=" + Map,
         "sink_properties=device.description=Feed-of-" + Name});
  // The description sits in single quotes inside double quotes, so a description with spaces, such
  // as Tone 440 Hz, stays one property value.
  Pactl({"load-module", "module-remap-source", "source_name=" + Name, "master=" + Feed + ".monitor",
         "channels=" + std::to_string(Channels), "channel_map=" + Map, "master_channel_map=" + Map,
         "source_properties=\"device.description='" + Description + "'\""});
  // The sine, played into the feed at the sink's pace for up to an hour.
  const std::string Format = " -r " + std::to_string(Rate) + " -c " + std::to_string(Channels);
  // sox writes raw 32-bit float samples of a sine at half volume for 3600 s to its standard
  // output. pacat plays them into the feed with the matching rate, channels and map, so the output
  // keeps the sink's pace.
  const std::string Command = "sox -q -n -t raw -e floating-point -b 32" + Format + " - synth 3600 sine " +
                              std::to_string(Frequency) + " vol 0.5 | pacat --server=" + ServerString() +
                              " --raw --format=float32le --rate=" + std::to_string(Rate) +
                              " --channels=" + std::to_string(Channels) + " --channel-map=" + Map +
                              " --device=" + Feed + " --latency-msec=40";
  // The command runs through sh so the pipe works. Start records it in FPids, so StopAll ends its
  // whole process group along with the daemons.
  Start({"sh", "-c", Command}, Name + ".log");
  // Ready when the feed runs: the player is connected and the tone flows.
  const auto Deadline = TClock::now() + std::chrono::seconds(20);
  // Polls every 50 ms until the feed sink's line in the short sink list shows RUNNING, which means
  // a stream is playing into it.
  for (;;) {
    const std::string Sinks = Pactl({"list", "sinks", "short"});
    // Tabs on both sides match the whole name column, so a sink whose name only contains Feed does
    // not count.
    const auto At = Sinks.find("\t" + Feed + "\t");
    // RUNNING must come before the end of the same line. On the last line the search for a line
    // break gives npos, which still bounds the comparison.
    if (At != std::string::npos && Sinks.find("RUNNING", At) < Sinks.find('\n', At)) return;
    // The error carries the sink list and the player's log.
    if (TClock::now() > Deadline)
      throw std::runtime_error("TPipeWireServer: the tone of " + Name + " does not play:\n" + Sinks + "\n" +
                               ReadFileText(FDir + Name + ".log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TPipeWireServer::SetDefaultSource(const std::string& Name) { Pactl({"set-default-source", Name}); }
