/*
 * Starts Xvfb on a display number that no other server holds, and returns only once its socket
 * exists. The Xvfb process is owned by FProcess and goes with it.
 */
#include "XServer.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"

#include <cstdio>

TXServer::TXServer(const std::string& LogFile) {
  namespace fs = std::filesystem;
  // The search starts at 90 plus the process id modulo 100, so concurrent test processes tend to
  // pick different numbers. Numbers with a socket or a lock file are skipped.
  int N = 90 + getpid() % 100;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(N)) || fs::exists("/tmp/.X" + std::to_string(N) + "-lock")) ++N;
  // Formatted, not ":" + std::to_string(N): GCC 12 at -O3 reports a false -Wrestrict there.
  char Display[16];
  std::snprintf(Display, sizeof Display, ":%d", N);
  FDisplay = Display;
  TChildProcess::TOptions O;
  O.LogFile = LogFile;
  FProcess = std::make_unique<TChildProcess>(
      std::vector<std::string>{"Xvfb", FDisplay, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, O);
  const std::string Socket = "/tmp/.X11-unix/X" + std::to_string(N);
  // Polls every 20 ms for up to 10 s. It fails early if Xvfb exits before its socket appears.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(Socket)) {
    if (!FProcess->Running() || std::chrono::steady_clock::now() > Deadline)
      throw std::runtime_error("TXServer: Xvfb " + FDisplay + " did not come up (see " + LogFile + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Defined here, where TChildProcess is a complete type, as the unique_ptr's deleter requires.
TXServer::~TXServer() = default;
