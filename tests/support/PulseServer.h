// A private PulseAudio daemon for one test, so that tests exercise the real
// sound server without touching (or needing) the machine's own.
//
//   TPulseServer Server;                  // starts the daemon; throws if it cannot
//   Server.UseForThisProcess();           // PULSE_SERVER -> its socket, for our back end
//   auto Mic = Server.AddToneSource("mic48", 48000, 2, 440, "Mic 48");
//   Server.SetDefaultSource("mic48");
//   uint32_t Tone = Server.PlayTone(Server.DefaultSink(), 1000);  // tone into the output
//   Server.Pactl({"set-source-mute", "mic48", "1"});
//   Server.UnloadModule(Tone);
//   Server.RemoveToneSource(Mic);         // hot-unplug
//
// The daemon has its own runtime folder (a temp folder, removed at the end),
// one native-protocol socket, no autospawn, and a null sink as the default
// output (DefaultSink(), 48000 Hz stereo float). The destructor stops it (its
// whole process group); if the test process dies first, the kernel kills the
// daemon too (parent-death signal, tied to the thread that started it: start
// the server on a thread that outlives it, e.g. the test's own). Shared memory
// transport stays on, as on desktops.
//
// What produces audio at the real pace: a tone source is a null sink fed by an
// in-server sine generator (module-sine), its monitor remapped as an ordinary
// (non-monitor) source. A record stream that asks for ~10 ms fragments (ours
// do) makes the null sink run at that latency, so packets arrive every ~10 ms
// at the real pace, but only after a start-up of up to about 2 s (the sink
// finishes its current 2-second block first; nothing arrives before, there is
// no initial burst). Capture for a while before measuring. The default sink's
// monitor (loopback) behaves the same, with or without a tone playing.
// module-sine-source, by contrast, runs at a fixed 2 s latency and delivers
// 2-second bursts, which overflow a one-second capture buffer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class TPulseServer {
public:
  struct TToneSource {
    std::string Name;               // the source's name (the endpoint ID)
    std::string FeedSink;           // the null sink behind it
    std::vector<uint32_t> Modules;  // in load order
  };

  TPulseServer();
  ~TPulseServer();
  TPulseServer(const TPulseServer&) = delete;
  TPulseServer& operator=(const TPulseServer&) = delete;

  // "unix:<socket>", the value for PULSE_SERVER.
  std::string ServerString() const { return "unix:" + FSocket; }
  const std::string& SocketPath() const { return FSocket; }
  const std::string& RuntimeDir() const { return FDir; }
  const std::string& DefaultSink() const { return FSink; }
  bool Running() const { return FPid > 0; }

  // Points this process's libpulse clients at the daemon (PULSE_SERVER); the
  // previous value comes back when the server is destroyed.
  void UseForThisProcess();
  // Kills the daemon and waits for it; idempotent. The socket is gone afterwards.
  void Stop();

  // Runs pactl against this server; returns its standard output without the
  // final line break. Throws std::runtime_error with pactl's output on failure.
  std::string Pactl(const std::vector<std::string>& Args) const;
  uint32_t LoadModule(const std::string& Module, const std::vector<std::string>& Args = {});
  void UnloadModule(uint32_t Index);

  // A source named Name giving a sine of Frequency Hz (amplitude 0.5 on every
  // channel) at Rate and Channels, with the given device.description and, when
  // not empty, device.product.name.
  TToneSource AddToneSource(const std::string& Name, uint32_t Rate, uint32_t Channels, uint32_t Frequency,
                            const std::string& Description, const std::string& Product = "");
  void RemoveToneSource(const TToneSource& Source);
  // Plays a sine of Frequency Hz into Sink until the returned module is unloaded.
  uint32_t PlayTone(const std::string& Sink, uint32_t Frequency);

  void SetDefaultSink(const std::string& Name);
  void SetDefaultSource(const std::string& Name);

private:
  std::string FDir;     // runtime folder, trailing "/"
  std::string FSocket;  // native protocol socket
  std::string FSink;
  pid_t FPid = -1;
  bool FEnvSet = false;
  bool FHadEnv = false;
  std::string FOldEnv;

  void WaitReady();
};

// Runs Argv (Argv[0] looked up in PATH) with extra environment entries
// ("NAME=value", overriding), collects its standard output and error, and
// kills it after TimeoutMs. Returns the exit status (-1 when killed or not run).
int RunProgram(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, std::string& Output,
               int TimeoutMs = 10000);

// Starts Argv (Argv[0] looked up in PATH) in its own process group with extra
// environment entries, standard output and error to OutFd (-1: inherited);
// the child is killed when the test process dies. Throws when fork fails.
pid_t SpawnProcess(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, int OutFd);

// Ends the process group that Pid leads (SIGTERM, SIGKILL after 3 s) and reaps Pid.
void StopProcessGroup(pid_t Pid);

// Runs pactl against Server with extra environment entries; returns its
// standard output without the final line break. Throws std::runtime_error
// with the command and pactl's output on failure.
std::string RunPactl(const std::string& Server, const std::vector<std::string>& Env,
                     const std::vector<std::string>& Args);
