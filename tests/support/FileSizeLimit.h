// A file-size limit for this process: the kernel then refuses writes past it
// the way a full disk does (short write, then an error), without the
// privileges a small filesystem of its own would need. It holds for every
// regular file the process writes while it lives; pipes and terminals (the
// test's output) are not affected.
//
// Windows has no such limit: there the class exists so that a suite compiles,
// Works is false and a test that needs a full disk skips itself.
#pragma once

#ifdef _WIN32

#include <cstdint>

class TFileSizeLimit {
public:
  static constexpr bool Works = false;
  explicit TFileSizeLimit(uint64_t) {}
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
};

#else

#include <sys/resource.h>

#include <csignal>

class TFileSizeLimit {
public:
  static constexpr bool Works = true;
  explicit TFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);  // an error from write, not a signal
    rlimit Limit = FOld;
    Limit.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &Limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

#endif
