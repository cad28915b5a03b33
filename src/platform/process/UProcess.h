// Child processes for the companion programs (the MP3 encoder): started from
// an argument vector, never through a shell, and polled for their exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The exit code reported while the process still runs. Exit codes of
// processes here are 0..255 (128 + signal number for a killed one), so it
// can never be a real one. Windows' own headers define it (to the same
// value) as a macro.
#ifndef STILL_ACTIVE
constexpr uint32_t STILL_ACTIVE = 259;
#endif

class TProcess {
public:
  // Starts Argv[0] (a path; no PATH search) with the arguments Argv, the
  // parent's environment and current folder. The child reads nothing from
  // the parent's terminal and writes nothing to it (standard input, output
  // and error are /dev/null, NUL on Windows) and inherits no other descriptor
  // or handle of ours (they are all close-on-exec, or not inheritable).
  // On Windows the child gets one command line, quoted so that the C
  // runtime's rules split it back into Argv exactly. Returns nullptr when it
  // cannot be started, with the reason in *Error when given.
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
  // The process handle, where the system has one (Windows); POSIX goes by
  // the PID alone.
  [[maybe_unused]] std::intptr_t FHandle = 0;
  bool FEnded = false;
  uint32_t FExitCode = STILL_ACTIVE;
};

// The command line for Argv: on Linux the one a shell would run (every
// argument that needs it put in single quotes), for the log only; on Windows
// the very line the child is started with (double quotes and backslashes by
// the C runtime's rules).
std::string QuoteCommandLine(const std::vector<std::string>& Argv);
