/*
 * Starts a child program with posix_spawn and follows it until it ends. Start hands argv and the
 * parent's environment straight to the program, with standard input, output and error opened on
 * /dev/null and the signal mask reset. ExitCode polls waitpid without blocking and keeps the first
 * final result, so later calls give the same code. The destructor makes one last poll, which reaps
 * a child that has just ended. QuoteCommandLine builds a shell-style line for the log only.
 */
#include "UProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

std::unique_ptr<TProcess> TProcess::Start(const std::vector<std::string>& Argv, std::string* Error) {
  auto Fail = [&](int Code) -> std::unique_ptr<TProcess> {
    if (Error) *Error = std::strerror(Code);
    return nullptr;
  };
  // An empty program name is reported as ENOENT, whose strerror text goes to *Error.
  if (Argv.empty() || Argv[0].empty()) return Fail(ENOENT);

  std::vector<char*> Args;
  // posix_spawn takes char* const[], but the strings are not changed. They stay valid because Argv
  // outlives the call, and the list ends with a null entry.
  for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attr;
  posix_spawn_file_actions_init(&Actions);
  posix_spawnattr_init(&Attr);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with no signal blocked and the usual SIGPIPE, whatever
  // the caller's thread had set up.
  sigset_t Empty, Defaults;
  sigemptyset(&Empty);
  sigemptyset(&Defaults);
  sigaddset(&Defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&Attr, &Empty);
  posix_spawnattr_setsigdefault(&Attr, &Defaults);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t Pid = -1;
  // posix_spawn, not posix_spawnp, so Argv[0] is used as given and PATH is not searched. The error
  // comes back as Rc, not in errno.
  int Rc = posix_spawn(&Pid, Argv[0].c_str(), &Actions, &Attr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attr);
  if (Rc != 0) return Fail(Rc);
  return std::unique_ptr<TProcess>(new TProcess(Pid));
}

TProcess::~TProcess() {
  if (!FEnded) ExitCode();  // reaps a process that has just ended
}

uint32_t TProcess::ExitCode() {
  if (FEnded) return FExitCode;
  int Status = 0;
  pid_t R;
  do {
    R = ::waitpid(static_cast<pid_t>(FPid), &Status, WNOHANG);
  } while (R < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child exists and has not ended yet.
  if (R == 0) return STILL_ACTIVE;
  FEnded = true;
  if (R < 0) {
    // Someone else reaped it (SIGCHLD ignored): it has ended, outcome unknown.
    FExitCode = 255;
  } else if (WIFEXITED(Status)) {
    FExitCode = static_cast<uint32_t>(WEXITSTATUS(Status));
  } else if (WIFSIGNALED(Status)) {
    // For example, a child ended by SIGTERM (15) reports 143.
    FExitCode = 128u + static_cast<uint32_t>(WTERMSIG(Status));
  } else {
    FEnded = false;  // stopped or continued: still there
    return STILL_ACTIVE;
  }
  return FExitCode;
}

std::string QuoteCommandLine(const std::vector<std::string>& Argv) {
  std::string Line;
  for (const auto& A : Argv) {
    if (!Line.empty()) Line += ' ';
    // Arguments made only of these characters go out bare. Any other argument, including an empty
    // one, goes in single quotes, and each quote inside becomes '\''. For example, it's gives
    // 'it'\''s'.
    bool Plain = !A.empty() && A.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                   "0123456789-_./=+:,@%") == std::string::npos;
    if (Plain) {
      Line += A;
      continue;
    }
    Line += '\'';
    for (char C : A) {
      if (C == '\'')
        Line += "'\\''";
      else
        Line += C;
    }
    Line += '\'';
  }
  return Line;
}
