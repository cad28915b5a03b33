/*
 * Starts and controls child processes for tests with POSIX calls. OnPath and MergedEnvironment
 * prepare what SpawnChild hands to execvpe, and EndProcessGroup ends a whole group with a grace
 * period. TChildProcess connects optional pipes and a log file to SpawnChild and owns the result.
 * Once Running reaps the child, it keeps the status in FDone and FStatus, so Wait, Kill and the
 * destructor never wait on or signal a reaped pid. ReadLine keeps unread output in FBuffer and
 * hands it out one line at a time.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// The pointers point into the strings' own storage, so Strings must outlive the result and stay
// unchanged; the trailing null ends the list as exec requires.
std::vector<char*> CStrings(std::vector<std::string>& Strings) {
  std::vector<char*> Out;
  for (auto& S : Strings) Out.push_back(S.data());
  Out.push_back(nullptr);
  return Out;
}

}  // namespace

bool OnPath(const std::string& Program) {
  const char* Path = std::getenv("PATH");
  std::string Dirs = Path ? Path : "";
  for (size_t Pos = 0; Pos <= Dirs.size();) {
    size_t End = Dirs.find(':', Pos);
    if (End == std::string::npos) End = Dirs.size();
    // An empty PATH entry stands for the current folder: "/bin::" checks /bin, then "." twice. An
    // unset PATH checks only ".".
    const std::string Dir = End > Pos ? Dirs.substr(Pos, End - Pos) : std::string(".");
    if (access((Dir + "/" + Program).c_str(), X_OK) == 0) return true;
    Pos = End + 1;
  }
  return false;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& Extra) {
  std::vector<std::string> Env;
  for (char** E = environ; E && *E; ++E) {
    std::string Entry(*E);
    std::string Name = Entry.substr(0, Entry.find('='));
    bool Replaced = false;
    for (const auto& X : Extra)
      if (X.compare(0, Name.size() + 1, Name + "=") == 0) Replaced = true;
    if (!Replaced) Env.push_back(Entry);
  }
  // Entries of Extra are appended after the kept ones; same-named entries within Extra are all
  // kept.
  Env.insert(Env.end(), Extra.begin(), Extra.end());
  return Env;
}

pid_t SpawnChild(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, const TChildFds& Fds,
                 const std::string& Dir) {
  // Copies made before fork, since the exec arguments need non-const char pointers.
  std::vector<std::string> A = Argv, E = Env;
  auto ArgvC = CStrings(A);
  auto EnvC = CStrings(E);
  const pid_t Parent = getpid();
  const pid_t Pid = fork();
  if (Pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (Pid == 0) {
    // Its own group, so that kill(-Pid) also reaches anything the child starts.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will ever come, so the child
    // gives up.
    if (getppid() != Parent) _exit(127);
    const int In = Fds.In >= 0 ? Fds.In : open("/dev/null", O_RDONLY);
    if (In >= 0) dup2(In, 0);
    if (Fds.Out >= 0) dup2(Fds.Out, 1);
    if (Fds.Err >= 0) dup2(Fds.Err, 2);
    // Exit code 126 when the folder cannot be entered, kept apart from 127 for a failed exec.
    if (!Dir.empty() && chdir(Dir.c_str()) != 0) _exit(126);
    execvpe(ArgvC[0], ArgvC.data(), EnvC.data());
    // Reached only when execvpe fails.
    _exit(127);
  }
  return Pid;
}

void EndProcessGroup(pid_t Pid, std::chrono::milliseconds Grace) {
  if (Pid <= 0) return;
  kill(-Pid, SIGTERM);
  kill(-Pid, SIGCONT);  // a stopped process acts on the SIGTERM only once it goes on
  const auto Deadline = std::chrono::steady_clock::now() + Grace;
  int Status = 0;
  for (;;) {
    const pid_t R = waitpid(Pid, &Status, WNOHANG);
    // ECHILD means Pid is already reaped or is not our child, so there is nothing left to wait
    // for.
    if (R == Pid || (R < 0 && errno == ECHILD)) return;
    if (std::chrono::steady_clock::now() >= Deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-Pid, SIGKILL);
  waitpid(Pid, &Status, 0);
}

TChildProcess::TChildProcess(const std::vector<std::string>& Argv, const TOptions& O) {
  int InPipe[2] = {-1, -1}, OutPipe[2] = {-1, -1};
  if (O.PipeIn && pipe2(InPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (O.PipeOut && pipe2(OutPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The log is truncated for each child. If it cannot be opened, Log is -1, and standard output
  // and error are inherited.
  const int Log = open(O.LogFile.empty() ? "/dev/null" : O.LogFile.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  TChildFds Fds;
  Fds.In = InPipe[0];
  Fds.Out = O.PipeOut ? OutPipe[1] : Log;
  Fds.Err = Log;
  FPid = SpawnChild(Argv, MergedEnvironment(O.Env), Fds, O.Dir);
  // The child holds its own duplicates (dup2 drops O_CLOEXEC on the copy), so the parent's
  // descriptors can go. For the output pipe this closing matters: end of output is seen only when
  // no writer is left.
  if (Log >= 0) close(Log);
  if (O.PipeIn) {
    close(InPipe[0]);
    FIn = InPipe[1];
  }
  if (O.PipeOut) {
    close(OutPipe[1]);
    FOut = OutPipe[0];
  }
}

TChildProcess::~TChildProcess() {
  // Closing input first lets a child that reads standard input see its end.
  CloseInput();
  if (FOut >= 0) close(FOut);
  if (FPid > 0 && !FDone) {
    kill(-FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  } else if (FPid > 0) {
    kill(-FPid, SIGKILL);  // what it started and left behind in its group
  }
}

bool TChildProcess::Running() {
  if (FDone || FPid <= 0) return false;
  int S = 0;
  // Reaps at most once; later calls answer from FDone without calling waitpid again.
  if (waitpid(FPid, &S, WNOHANG) == FPid) {
    FDone = true;
    FStatus = S;
  }
  return !FDone;
}

int TChildProcess::Wait(std::chrono::milliseconds Timeout) {
  const auto End = std::chrono::steady_clock::now() + Timeout;
  while (Running() && std::chrono::steady_clock::now() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (Running()) return -1;
  // Polls every 20 ms. A child killed by SIGTERM (15) yields 143.
  return WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : 128 + WTERMSIG(FStatus);
}

void TChildProcess::Kill(int Signal) {
  // Does nothing after the child is reaped, so a reused pid is never signalled.
  if (FPid > 0 && !FDone) kill(FPid, Signal);
}

bool TChildProcess::WriteLine(const std::string& Line) {
  if (FIn < 0) return false;
  const std::string Text = Line + "\n";
  size_t Done = 0;
  while (Done < Text.size()) {
    // Loops over partial writes and retries on EINTR; gives false once input is closed or a write
    // fails.
    const ssize_t N = write(FIn, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += size_t(N);
  }
  return true;
}

void TChildProcess::CloseInput() {
  if (FIn >= 0) close(FIn);
  FIn = -1;
}

bool TChildProcess::ReadLine(std::string& Line, std::chrono::milliseconds Timeout) {
  const auto End = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    // Lines already buffered are returned before any read, including after the output has ended.
    const size_t Eol = FBuffer.find('\n');
    if (Eol != std::string::npos) {
      Line = FBuffer.substr(0, Eol);
      FBuffer.erase(0, Eol + 1);
      return true;
    }
    if (FOut < 0) return false;
    // The time left is recomputed on each pass, so repeated polls stay within the one Timeout
    // overall.
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return false;
    pollfd P{FOut, POLLIN, 0};
    if (poll(&P, 1, int(Left.count())) <= 0) continue;
    char Buf[65536];
    const ssize_t N = read(FOut, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    // End of output or a read error closes the pipe. The loop then hands out the remaining whole
    // lines; a last part with no line break is never returned.
    if (N <= 0) {
      close(FOut);
      FOut = -1;
      continue;
    }
    FBuffer.append(Buf, size_t(N));
  }
}
