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
//   Server.Sync();                        // our back end has caught up with the changes
//   { TPulseServer::TStall S(Server); ... }  // the daemon stopped (SIGSTOP) for a scope
//   Server.Restart();                     // killed and started anew on the same socket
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

  // Points this process's libpulse clients at the daemon (PULSE_SERVER), and
  // our back end's connection with them; the previous value comes back when
  // the server is destroyed.
  void UseForThisProcess();
  // Waits until this process's back end, which follows the server through
  // its events, has taken in every change made to the server so far (and the
  // server has handled what the back end sent it). False when the back end
  // has no connection or the server does not answer.
  bool Sync() const;
  // Kills the daemon and waits for it; idempotent. The socket is gone afterwards.
  void Stop();
  // Kills the daemon (SIGKILL, as a crash would) and starts a new one on the
  // same runtime folder and socket, with the same tone sources, tones and
  // defaults, all in place before the socket accepts. Module indices handed
  // out before are void afterwards.
  void Restart();

  // Stops the daemon (SIGSTOP) for as long as it lives and lets it go on
  // (SIGCONT) when it ends, also when a test fails in between.
  class TStall {
  public:
    explicit TStall(const TPulseServer& Server);
    ~TStall();
    // Lets the daemon go on now, from any thread.
    void Resume();
    // A hang check, not a speed measurement: runs Call here while the daemon
    // is stopped; true when it returned within Limit. Otherwise the daemon is
    // let go on at the limit, so that Call can finish, and the answer is false.
    bool Returns(const std::function<void()>& Call, std::chrono::milliseconds Limit = std::chrono::seconds(2));
    TStall(const TStall&) = delete;
    TStall& operator=(const TStall&) = delete;

  private:
    std::atomic<pid_t> FPid;
  };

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
  struct TModule {
    uint32_t Index;
    std::string Name, Args;
  };

  std::string FDir;     // runtime folder, trailing "/"
  std::string FSocket;  // native protocol socket
  std::string FSink;
  pid_t FPid = -1;
  std::vector<TModule> FModules;  // loaded through LoadModule and still there, in load order
  std::string FDefaultSink;       // FSink, or what SetDefaultSink set
  std::string FDefaultSource;     // set through SetDefaultSource
  bool FEnvSet = false;
  bool FHadEnv = false;
  std::string FOldEnv;

  // Writes the start-up script: the null sink, the modules of FModules, the
  // defaults, and last the protocol, so that a socket that accepts means
  // everything is in place.
  void WriteScript() const;
  void StartDaemon();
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
