/*
 * Starts a private dbus-daemon for one test, with a configuration written into a fresh temporary
 * folder that makes the daemon listen on a socket there under an open policy. The daemon prints
 * its address on a pipe. The constructor reads the first line within 15 s and keeps it in
 * FAddress, and otherwise fails with the daemon's log. Stop ends the daemon's process group, and
 * the destructor also removes the folder.
 */
#include "SessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ChildProcess.h"

TSessionBus::TSessionBus() {
  const char* Base = std::getenv("TMPDIR");
  std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/vocatra-bus-XXXXXX";
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("TSessionBus: mkdtemp failed");
  FDir = Pattern + "/";

  // The policy allows sending to, eavesdropping on and owning any name, and EXTERNAL
  // authentication accepts clients by their credentials on the socket.
  std::ofstream(FDir + "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <keep_umask/>\n"
         "  <listen>unix:path="
      << FDir << "socket</listen>\n"
      << "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";

  // The address comes on a pipe of its own; the daemon's complaints go to a log.
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("TSessionBus: pipe failed");
  const int Log = open((FDir + "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  TChildFds Fds;
  Fds.Out = Pipe[1];
  Fds.Err = Log;
  try {
    // --print-address=1 writes the address to descriptor 1, which Fds points at the pipe.
    FPid = SpawnChild({"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + FDir + "bus.conf"},
                      MergedEnvironment({}), Fds);
  } catch (...) {
    // When the spawn fails, every descriptor is closed and the folder removed before rethrowing.
    close(Pipe[0]);
    close(Pipe[1]);
    if (Log >= 0) close(Log);
    std::filesystem::remove_all(FDir);
    throw;
  }
  // Closing the parent's write end lets read return end of file if the daemon exits without
  // printing.
  close(Pipe[1]);
  if (Log >= 0) close(Log);

  std::string Text;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Reads until a full line has arrived. The deadline, a poll timeout, end of file or a read error
  // stops the loop early.
  while (Text.find('\n') == std::string::npos) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    pollfd P{Pipe[0], POLLIN, 0};
    if (Left.count() <= 0 || poll(&P, 1, int(Left.count())) <= 0) break;
    char Buf[512];
    const ssize_t N = read(Pipe[0], Buf, sizeof Buf);
    if (N <= 0) break;
    Text.append(Buf, size_t(N));
  }
  close(Pipe[0]);
  // Accepts only a complete line that begins with unix:; the address kept is that line without its
  // line break.
  if (Text.find('\n') == std::string::npos || Text.rfind("unix:", 0) != 0) {
    Stop();
    std::ifstream In(FDir + "daemon.log");
    const std::string Why((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(FDir);
    throw std::runtime_error("TSessionBus: dbus-daemon gave no address: " + Text + Why);
  }
  FAddress = Text.substr(0, Text.find('\n'));
}

TSessionBus::~TSessionBus() {
  Stop();
  std::error_code Ec;
  std::filesystem::remove_all(FDir, Ec);
}

void TSessionBus::Stop() {
  // Ends the daemon's process group and clears FPid.
  EndProcessGroup(FPid);
  FPid = -1;
}
