#include "USystem.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace os {

// Above normal means a nice value 5 below the current one, for this thread
// alone. Without the privilege the kernel refuses, and the thread runs as it is.
void RaiseThreadPriority() {
  pid_t Tid = ::gettid();
  errno = 0;
  int Nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(Tid));
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Nice - 5);
}

void NameThread(const char* Name) { ::pthread_setname_np(::pthread_self(), Name); }

std::tm LocalTime(std::time_t T) {
  std::tm Tm{};
  ::localtime_r(&T, &Tm);
  return Tm;
}

// CLOCK_MONOTONIC is slewed by NTP (up to 500 ppm); the raw one is not.
int64_t MachineClockNow() {
  timespec T{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &T);
  return int64_t(T.tv_sec) * 10000000 + T.tv_nsec / 100;
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace os
