// A private PipeWire for one test, answering PulseAudio clients as current
// desktops do (Debian 12's GNOME among them): pipewire, wireplumber and
// pipewire-pulse with their own runtime folder and their own session bus.
//
//   TPipeWireServer Server;                 // throws if it cannot start
//   Server.AddToneSource("tone_440", 48000, 2, 440, "Tone 440 Hz");
//   Server.SetDefaultSource("tone_440");
//   ... PULSE_SERVER=Server.ServerString() for the program under test
//
// PipeWire's PulseAudio service has no sine generator module: a tone source
// is a null sink fed by a player stream (sox's sine through pacat, at the
// sink's real pace), its monitor remapped as an ordinary source, as in
// TPulseServer. A null sink is the default output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class TPipeWireServer {
public:
  TPipeWireServer();
  ~TPipeWireServer();
  TPipeWireServer(const TPipeWireServer&) = delete;
  TPipeWireServer& operator=(const TPipeWireServer&) = delete;

  // True when the three programs are installed.
  static bool Available();

  // "unix:<socket>" of the PulseAudio service, the value for PULSE_SERVER.
  std::string ServerString() const { return "unix:" + FDir + "pulse/native"; }
  const std::string& RuntimeDir() const { return FDir; }

  // Runs pactl against the PulseAudio service; its output without the final
  // line break. Throws with pactl's output on failure.
  std::string Pactl(const std::vector<std::string>& Args) const;

  void AddToneSource(const std::string& Name, uint32_t Rate, uint32_t Channels, uint32_t Frequency,
                     const std::string& Description);
  void SetDefaultSource(const std::string& Name);

private:
  std::string FDir;  // runtime folder, trailing "/"
  std::vector<pid_t> FPids;  // in start order; stopped in reverse
  std::vector<std::string> FEnv;

  void Start(const std::vector<std::string>& Argv, const std::string& LogName);
  void WaitReady();
  void StopAll();
};
