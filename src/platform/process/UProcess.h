// Child processes for the companion programs (the MP3 encoder): started from
// an argument vector, never through a shell, and polled for their exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The exit code reported while the process still runs. Exit codes of
// processes here are 0..255 (128 + signal number for a killed one), so it
// can never be a real one.
constexpr uint32_t STILL_ACTIVE = 259;

class TProcess {
public:
  // Starts Argv[0] (a path; no PATH search) with the arguments Argv, the
  // parent's environment and current folder. The child reads nothing from
  // the parent's terminal and writes nothing to it (standard input, output
  // and error are /dev/null) and inherits no other descriptor of ours
  // (they are all close-on-exec). Returns nullptr when it cannot be started,
  // with the reason in *Error when given.
  static std::unique_ptr<TProcess> Start(const std::vector<std::string>& Argv, std::string* Error = nullptr);

  // Closes the handle. A process that still runs is left running.
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // STILL_ACTIVE while the process runs, then its exit code: the exit status,
  // or 128 + the signal that ended it.
  uint32_t ExitCode();

  // The system's number of the process.
  int64_t Pid() const { return FPid; }

private:
  explicit TProcess(int64_t Pid) : FPid(Pid) {}
  int64_t FPid;
  bool FEnded = false;
  uint32_t FExitCode = STILL_ACTIVE;
};

// The command line that a shell would run for Argv: every argument that
// needs it is put in single quotes. For the log only; nothing runs it.
std::string QuoteCommandLine(const std::vector<std::string>& Argv);
