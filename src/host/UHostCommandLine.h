// The host tool's command line, exit codes and request lines, the same on
// every system (standard C++; the Linux tool over D-Bus and the Windows tool
// over window messages both read and serve them here).
#pragma once

#include <functional>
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

// The input of "run" cut into lines: whole lines as they come, and at the
// end of input the rest as the last one.
class THostLineSplitter {
public:
  void Append(const char* Data, size_t Size) { FPending.append(Data, Size); }
  // The next whole line (without its LF), if one is there.
  bool Next(std::string& Line);
  // At the end of input: what is left, if anything.
  std::optional<std::string> Rest();

private:
  std::string FPending;
};

// One line of "run" served. Send carries a request to the recorder and
// answers its result, or nothing with the reason in Error.
using THostSend = std::function<std::optional<std::string>(const TParsedRequest& Request, std::string& Error)>;
struct THostLineServed {
  bool Skipped = false;     // a blank line or a comment: nothing is printed
  std::string Output;       // the line to print: the result, empty when the line failed
  std::string Error;        // why it failed ("line N: ..."), to report; empty when it worked
  int Exit = HostExitOk;    // the exit code a failed line sets
  bool SendFailed = false;  // the recorder did not answer: it may be gone
  bool Quit = false;        // a quit was answered: the recorder ends
};
// One output line per request line, so that a script reading the answers
// stays in step. With AtomNames a start's name must fit an atom.
THostLineServed ServeHostLine(std::string_view Line, int LineNumber, bool AtomNames, const THostSend& Send);
