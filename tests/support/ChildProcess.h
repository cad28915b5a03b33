// Child processes for tests: started with fork + exec in a group of their
// own, killed with the test (parent-death signal, tied to the starting
// thread), and killed with their whole group when their owner goes away.
//
//   TChildProcess::TOptions O;
//   O.Env = {"DBUS_SESSION_BUS_ADDRESS=" + Bus.Address()};
//   O.PipeIn = O.PipeOut = true;
//   TChildProcess Tool({"kelto-vocatra-host", "run", "job"}, O);
//   Tool.WriteLine("version");
//   std::string Line;
//   Tool.ReadLine(Line, 10s);    // "202"
//   Tool.CloseInput();
//   Tool.Wait(30s);              // its exit code
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Whether Program is an executable file in a folder of $PATH.
bool OnPath(const std::string& Program);

// This process's environment with Extra entries ("NAME=value") replacing
// same-named ones.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& Extra);

// Where a child's standard streams go: In from the file descriptor (or
// /dev/null when negative); Out and Err to theirs (inherited when negative).
struct TChildFds {
  int In = -1;
  int Out = -1;
  int Err = -1;
};

// Starts Argv (Argv[0] looked up in PATH) with exactly Env, in Dir when not
// empty. Everything is prepared before fork: the test process has other
// threads, so the child only makes system calls. Throws when fork fails; a
// program that cannot be run exits with 127.
pid_t SpawnChild(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, const TChildFds& Fds,
                 const std::string& Dir = std::string());

// Asks the process group that Pid leads to end (SIGTERM, and SIGCONT for a
// stopped one), waits up to Grace
// for Pid, then kills the group (SIGKILL); Pid is reaped either way.
void EndProcessGroup(pid_t Pid, std::chrono::milliseconds Grace = std::chrono::seconds(3));

class TChildProcess {
public:
  struct TOptions {
    std::vector<std::string> Env;  // added to (or replacing in) this process's environment
    std::string Dir;               // working folder ("" = ours)
    std::string LogFile;           // standard error, and standard output unless piped ("" = /dev/null)
    bool PipeIn = false;           // WriteLine / CloseInput
    bool PipeOut = false;          // ReadLine
  };

  TChildProcess(const std::vector<std::string>& Argv, const TOptions& Options);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  bool Running();
  // The exit code (128 + signal when killed by one), or -1 when it is still
  // running after Timeout.
  int Wait(std::chrono::milliseconds Timeout);
  // Sends Signal to the child alone (not to its group).
  void Kill(int Signal);

  bool WriteLine(const std::string& Line);
  void CloseInput();
  // The next line of its standard output, without the line break; false at
  // the end of the output or when none came within Timeout.
  bool ReadLine(std::string& Line, std::chrono::milliseconds Timeout);

private:
  pid_t FPid = -1;
  bool FDone = false;
  int FStatus = 0;
  int FIn = -1;
  int FOut = -1;
  std::string FBuffer;
};
