// The host tool's command line and exit codes, the same on every system
// (standard C++; the Linux tool over D-Bus and the Windows tool over window
// messages both read it here).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UHostProtocol.h"

// Exit codes of the tool.
enum THostExit : int {
  HostExitOk = 0,
  HostExitFailure = 1,     // the host name (window) could not be taken, the recorder would not end
  HostExitUsage = 2,       // bad command line, or a request line that is not a request
  HostExitNoBus = 3,       // no session bus (Linux)
  HostExitNoRecorder = 4,  // no recorder found (or the started one never appeared)
  HostExitSeveral = 5,     // several recorders match a one-shot request
  HostExitRefused = 6,     // a request was answered with an error, or not at all
  HostExitRecorderFailed = 7,  // run: the recorder was killed or ended with a non-zero code
};

inline constexpr int HostDefaultTimeoutSeconds = 600;
// How long a started recorder may take to appear.
inline constexpr int HostAppearSeconds = 60;

struct THostOptions {
  int TimeoutMs = HostDefaultTimeoutSeconds * 1000;
  std::optional<std::string> Title, Name, Program;
  std::optional<long long> Pid;
};

enum class THostCommand { Help, Version, Run, List, Request };

struct THostCommandLine {
  THostCommand Command = THostCommand::Help;
  THostOptions Options;
  std::vector<std::string> RecorderArgs;  // run: the recorder's arguments
  TParsedRequest Request;                 // a one-shot request
};

// Reads the tool's arguments (UTF-8, without the program name). False when
// they are not a command line of the tool; Error then says why (exit code
// HostExitUsage). With AtomNames a start's name must fit an atom.
bool ParseHostCommandLine(const std::vector<std::string>& Args, THostCommandLine& Out, std::string& Error,
                          bool AtomNames = false);
