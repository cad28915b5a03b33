/*
 * Runs a private pulseaudio daemon for one test and provides the process helpers that the PipeWire
 * fixture also uses. The daemon starts from a script written into a fresh temporary folder: the
 * default null sink, every module loaded so far, the defaults, and the native socket last. It
 * counts as ready once that socket accepts a connection. LoadModule records each module with its
 * arguments in FModules, which lets Restart rebuild the same server and look up the new indices.
 * RunProgram and RunPactl run children with a pipe for their output and a timeout, and TStall
 * freezes the daemon with SIGSTOP for hang checks.
 */
#include "PulseServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "PulseConnection.h"

namespace {

using TClock = std::chrono::steady_clock;

// The daemon and pactl: in their own process group, killed when the test dies.
pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, int OutFd) {
  // Standard output and standard error share one descriptor, so callers read both as a single
  // stream.
  TChildFds Fds;
  Fds.Out = Fds.Err = OutFd;
  return SpawnChild(Argv, Env, Fds);
}

// Makes one connect attempt on a fresh socket and closes it at once. The result is true only when
// something already listens on the path.
bool CanConnect(const std::string& Socket) {
  int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return false;
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  // strncpy into a zeroed struct, with one byte spare, keeps sun_path terminated. The constructor
  // refuses paths that would not fit.
  std::strncpy(Addr.sun_path, Socket.c_str(), sizeof(Addr.sun_path) - 1);
  bool Ok = connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) == 0;
  close(Fd);
  return Ok;
}

std::string Quote(const std::string& S) { return "'" + S + "'"; }

}  // namespace

// Reads the child's combined output until end of file or the deadline, then reaps the child. For
// example, with the default 10000 ms a pactl that hangs is killed with its group after 10 s, and
// the result is -1.
int RunProgram(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, std::string& Output,
               int TimeoutMs) {
  Output.clear();
  int Pipe[2];
  // If the pipe cannot be made, the program counts as not run and the result is -1.
  if (pipe2(Pipe, O_CLOEXEC) != 0) return -1;
  pid_t Pid = Spawn(Argv, MergedEnvironment(Env), Pipe[1]);
  // The parent closes its write end so that read sees end of file once the child and its
  // descendants have closed theirs.
  close(Pipe[1]);
  auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  bool TimedOut = false;
  char Buf[4096];
  for (;;) {
    // The remaining time is worked out again on each pass, so a slow trickle of output cannot
    // stretch the overall limit.
    int Left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count());
    if (Left <= 0) {
      TimedOut = true;
      break;
    }
    pollfd P{Pipe[0], POLLIN, 0};
    // A poll timeout or interruption goes back to the top, where an expired deadline ends the
    // loop.
    if (poll(&P, 1, Left) <= 0) continue;
    ssize_t N = read(Pipe[0], Buf, sizeof(Buf));
    // End of file or a read error ends the collection.
    if (N <= 0) break;
    Output.append(Buf, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  // The negative pid sends SIGKILL to the whole group, which also reaches any processes the
  // program started.
  if (TimedOut) kill(-Pid, SIGKILL);
  int Status = 0;
  // waitpid is retried on EINTR so that a signal does not leave the child unreaped.
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  // A timeout and a death by signal both give -1.
  if (TimedOut || !WIFEXITED(Status)) return -1;
  return WEXITSTATUS(Status);
}

TPulseServer::TPulseServer() {
  const char* Base = std::getenv("TMPDIR");
  std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/vocatra-pulse-XXXXXX";
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("TPulseServer: mkdtemp failed");
  FDir = Pattern + "/";
  FSocket = FDir + "native";
  FSink = FDefaultSink = "vocatra_out";
  // A socket path longer than sun_path can hold could not be used, so it is refused before the
  // daemon starts.
  if (FSocket.size() >= sizeof(sockaddr_un::sun_path))
    throw std::runtime_error("TPulseServer: socket path too long: " + FSocket);
  try {
    StartDaemon();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here.
    std::filesystem::remove_all(FDir);
    throw;
  }
}

void TPulseServer::WriteScript() const {
  std::ofstream Script(FDir + "daemon.pa");
  Script << "load-module module-null-sink sink_name=" << FSink
         << " rate=48000 channels=2 format=float32le sink_properties=\"device.description='Test Output'\"\n";
  // Each module is written with its arguments as LoadModule joined them, so Restart reloads them
  // in the order they were loaded.
  for (const auto& M : FModules) Script << "load-module " << M.Name << " " << M.Args << "\n";
  Script << "set-default-sink " << FDefaultSink << "\n";
  if (!FDefaultSource.empty()) Script << "set-default-source " << FDefaultSource << "\n";
  // auth-anonymous=1 lets local clients connect without a cookie.
  Script << "load-module module-native-protocol-unix socket=" << FSocket << " auth-anonymous=1\n";
}

// Used by both the constructor and Restart. On return the daemon runs and its socket accepts;
// otherwise the daemon is stopped and the error passes on.
void TPulseServer::StartDaemon() {
  WriteScript();
  // Runs as root here: without --system the daemon only warns about it.
  std::vector<std::string> Argv = {"pulseaudio",          "-n",
                                   "--daemonize=no",      "--system=no",
                                   "--exit-idle-time=-1", "--use-pid-file=no",
                                   "--realtime=no",       "--high-priority=no",
                                   "--no-cpu-limit=yes",  "--log-target=stderr",
                                   "-F",                  FDir + "daemon.pa"};
  // HOME and the XDG paths point into the folder, so the daemon keeps its configuration look-ups
  // and state there.
  std::vector<std::string> Env = {"HOME=" + FDir, "XDG_RUNTIME_DIR=" + FDir, "PULSE_RUNTIME_PATH=" + FDir,
                                  "XDG_CONFIG_HOME=" + FDir + "config", "PULSE_STATE_PATH=" + FDir + "state"};
  // A log that fails to open gives -1, which Spawn receives as the output descriptor.
  int Log = open((FDir + "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  try {
    FPid = Spawn(Argv, MergedEnvironment(Env), Log);
  } catch (...) {
    // The log is closed on both the failure and the success path; after fork the child holds its
    // own copy.
    if (Log >= 0) close(Log);
    throw;
  }
  if (Log >= 0) close(Log);
  try {
    WaitReady();
  } catch (...) {
    // If the daemon dies or stays silent, Stop ends its group before the exception leaves.
    Stop();
    throw;
  }
}

// SIGKILL to the group and then reaping mimics a crash. Unlinking the socket file lets the new
// daemon bind the same path.
void TPulseServer::Restart() {
  if (FPid > 0) {
    kill(-FPid, SIGKILL);
    int Status = 0;
    while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }
  unlink(FSocket.c_str());
  StartDaemon();
  // The modules came back in load order, after the default sink's: look their
  // new indices up in the same order.
  std::istringstream List(Pactl({"list", "short", "modules"}));
  std::string Line;
  size_t Next = 0;
  // Walks the module list in order and matches FModules entries one at a time, by name and by
  // their joined arguments appearing in the line. Lines that do not match are skipped. For
  // example, the default sink's null-sink line has other arguments than a feed sink, so it is
  // skipped, and the next null-sink line fills entry 0.
  while (std::getline(List, Line) && Next < FModules.size()) {
    std::istringstream Fields(Line);
    uint32_t Index = 0;
    std::string Name;
    Fields >> Index >> Name;
    if (Name == FModules[Next].Name && Line.find(FModules[Next].Args) != std::string::npos) FModules[Next++].Index = Index;
  }
}

// The pid is copied at construction. For a server that is not running, FPid is -1 and the stall
// does nothing.
TPulseServer::TStall::TStall(const TPulseServer& Server) : FPid(Server.FPid) {
  if (FPid > 0) kill(FPid, SIGSTOP);
}

// Resume can be called more than once, so an earlier manual or watchdog resume leaves nothing to
// do here.
TPulseServer::TStall::~TStall() { Resume(); }

// A watchdog thread waits up to Limit for Done. If the wait runs out, it sets Hung and resumes the
// daemon, so that Call can complete instead of blocking.
bool TPulseServer::TStall::Returns(const std::function<void()>& Call, std::chrono::milliseconds Limit) {
  std::mutex Lock;
  std::condition_variable Returned;
  bool Done = false, Hung = false;
  std::thread Watchdog([&] {
    std::unique_lock<std::mutex> L(Lock);
    if (!Returned.wait_for(L, Limit, [&] { return Done; })) {
      Hung = true;
      Resume();
    }
  });
  // Finish runs on both the normal and the exception path, so the watchdog is joined before the
  // locals it refers to go away.
  auto Finish = [&] {
    {
      std::lock_guard<std::mutex> L(Lock);
      Done = true;
    }
    Returned.notify_all();
    Watchdog.join();
  };
  try {
    Call();
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
  return !Hung;  // written before the join
}

void TPulseServer::TStall::Resume() {
  // The exchange lets only the first caller, here or on the watchdog thread, send SIGCONT.
  const pid_t Pid = FPid.exchange(-1);
  if (Pid > 0) kill(Pid, SIGCONT);
}

// PULSE_SERVER is put back only if UseForThisProcess changed it: to the old value, or unset when
// there was none.
TPulseServer::~TPulseServer() {
  Stop();
  if (FEnvSet) {
    if (FHadEnv)
      setenv("PULSE_SERVER", FOldEnv.c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }
  std::error_code Ec;
  std::filesystem::remove_all(FDir, Ec);
}

// Checks every 20 ms for up to 15 s. An exited daemon is reaped, FPid is cleared so Stop skips it,
// and its log goes into the exception. Otherwise a successful connect means ready.
void TPulseServer::WaitReady() {
  auto Deadline = TClock::now() + std::chrono::seconds(15);
  while (TClock::now() < Deadline) {
    int Status = 0;
    if (waitpid(FPid, &Status, WNOHANG) == FPid) {
      FPid = -1;
      std::ifstream In(FDir + "daemon.log");
      std::stringstream Text;
      Text << In.rdbuf();
      throw std::runtime_error("TPulseServer: pulseaudio exited at start:\n" + Text.str());
    }
    if (CanConnect(FSocket)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("TPulseServer: pulseaudio did not open its socket within 15 s");
}

// Ends the group, marks the daemon gone and removes the socket file. A second call returns at the
// first check.
void TPulseServer::Stop() {
  if (FPid <= 0) return;
  EndProcessGroup(FPid);
  FPid = -1;
  unlink(FSocket.c_str());
}

// Passes Env through MergedEnvironment before spawning, as RunProgram does.
pid_t SpawnProcess(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, int OutFd) {
  return Spawn(Argv, MergedEnvironment(Env), OutFd);
}

void StopProcessGroup(pid_t Pid) { EndProcessGroup(Pid); }

// The original value is saved only on the first call, so repeated calls still restore what was
// there before the server.
void TPulseServer::UseForThisProcess() {
  if (!FEnvSet) {
    const char* Old = std::getenv("PULSE_SERVER");
    FHadEnv = Old != nullptr;
    if (Old) FOldEnv = Old;
    FEnvSet = true;
  }
  setenv("PULSE_SERVER", ServerString().c_str(), 1);
  // An existing back-end connection is told to reconnect, so it follows the new value.
  if (auto Connection = TPulseConnection::Instance()) Connection->Reconnect();
}

bool TPulseServer::Sync() const {
  auto Connection = TPulseConnection::Instance();
  // False when there is no connection instance.
  return Connection && Connection->Sync();
}

std::string TPulseServer::Pactl(const std::vector<std::string>& Args) const {
  return RunPactl(ServerString(), {"HOME=" + FDir, "XDG_RUNTIME_DIR=" + FDir, "PULSE_RUNTIME_PATH=" + FDir}, Args);
}

std::string RunPactl(const std::string& Server, const std::vector<std::string>& Env,
                     const std::vector<std::string>& Args) {
  // The server goes first as --server, followed by Args in order.
  std::vector<std::string> Argv = {"pactl", "--server=" + Server};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::string Output;
  int Code = RunProgram(Argv, Env, Output);
  // The message gives the full command line, the exit code (-1 for a timeout or a signal) and the
  // combined output.
  if (Code != 0) {
    std::string Line;
    for (const auto& A : Argv) Line += A + " ";
    throw std::runtime_error(Line + "failed (" + std::to_string(Code) + "): " + Output);
  }
  while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r')) Output.pop_back();
  return Output;
}

// pactl load-module prints the new module index, which stoul parses; for example, 23 gives 23.
// Output that does not start with a number becomes an error.
uint32_t TPulseServer::LoadModule(const std::string& Module, const std::vector<std::string>& Args) {
  std::vector<std::string> A = {"load-module", Module};
  A.insert(A.end(), Args.begin(), Args.end());
  std::string Out = Pactl(A);
  uint32_t Index;
  try {
    Index = static_cast<uint32_t>(std::stoul(Out));
  } catch (...) {
    throw std::runtime_error("TPulseServer: load-module " + Module + " gave no index: " + Out);
  }
  std::string Joined;
  // Arguments are joined with single spaces, the form that WriteScript writes back and that
  // Restart searches for.
  for (const auto& Arg : Args) Joined += (Joined.empty() ? "" : " ") + Arg;
  FModules.push_back({Index, Module, Joined});
  return Index;
}

void TPulseServer::UnloadModule(uint32_t Index) {
  Pactl({"unload-module", std::to_string(Index)});
  // Removing the record means Restart no longer recreates the module. An index that was never
  // recorded removes nothing from FModules.
  std::erase_if(FModules, [Index](const TModule& M) { return M.Index == Index; });
}

TPulseServer::TToneSource TPulseServer::AddToneSource(const std::string& Name, uint32_t Rate, uint32_t Channels,
                                                      uint32_t Frequency, const std::string& Description,
                                                      const std::string& Product) {
  TToneSource S;
  S.Name = Name;
  S.FeedSink = Name + "_feed";
  // Only 1 and 2 channels get an explicit map; other counts pass no map arguments.
  std::string Map = Channels == 1 ? "mono" : Channels == 2 ? "front-left,front-right" : "";
  std::vector<std::string> SinkArgs = {"sink_name=" + S.FeedSink, "rate=" + std::to_string(Rate),
                                       "channels=" + std::to_string(Channels), "format=float32le",
                                       "sink_properties=\"device.description=" + Quote("Feed of " + Name) + "\""};
  if (!Map.empty()) SinkArgs.push_back("channel_map=" + Map);
  // The feed sink is loaded outside the try, because if it fails nothing has been loaded yet.
  S.Modules.push_back(LoadModule("module-null-sink", SinkArgs));
  try {
    // Indices are collected as each part loads, so a failure part-way unloads only those parts, in
    // reverse order.
    S.Modules.push_back(PlayTone(S.FeedSink, Frequency));
    std::string Props = "device.description=" + Quote(Description);
    if (!Product.empty()) Props += " device.product.name=" + Quote(Product);
    std::vector<std::string> SourceArgs = {"source_name=" + Name, "master=" + S.FeedSink + ".monitor",
                                           "channels=" + std::to_string(Channels),
                                           "source_properties=\"" + Props + "\""};
    if (!Map.empty()) {
      SourceArgs.push_back("channel_map=" + Map);
      SourceArgs.push_back("master_channel_map=" + Map);
    }
    S.Modules.push_back(LoadModule("module-remap-source", SourceArgs));
  } catch (...) {
    RemoveToneSource(S);
    throw;
  }
  return S;
}

void TPulseServer::RemoveToneSource(const TToneSource& Source) {
  // Reverse order removes the remap source and the sine before the sink they use.
  for (auto It = Source.Modules.rbegin(); It != Source.Modules.rend(); ++It) UnloadModule(*It);
}

uint32_t TPulseServer::PlayTone(const std::string& Sink, uint32_t Frequency) {
  return LoadModule("module-sine", {"sink=" + Sink, "frequency=" + std::to_string(Frequency)});
}

void TPulseServer::SetDefaultSink(const std::string& Name) {
  Pactl({"set-default-sink", Name});
  // Remembered so that the script written on Restart sets the same default.
  FDefaultSink = Name;
}
void TPulseServer::SetDefaultSource(const std::string& Name) {
  Pactl({"set-default-source", Name});
  // Remembered so that the script written on Restart sets the same default source.
  FDefaultSource = Name;
}
