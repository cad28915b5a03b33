#include "ULog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "UPaths.h"
#include "UTagged.h"

namespace {

// Opens Name and takes the exclusive lock without blocking; only then is the
// file truncated, so a log that another copy holds is never emptied.
int TryCreateExclusive(const std::string& Name) {
  int Fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Fd < 0) return -1;
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(Fd, 0) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}

}  // namespace

std::string LogTimeStamp() {
  using namespace std::chrono;
  auto Now = system_clock::now();
  std::time_t T = system_clock::to_time_t(Now);
  auto Ms = duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000;
  std::tm Tm{};
  localtime_r(&T, &Tm);
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", Tm.tm_year % 100, Tm.tm_mon + 1,
                Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, static_cast<int>(Ms));
  return Buf;
}

TLog::TLog(const std::string& FileName) {
  Tagged("ULog.@2-31@: ", [&] {
    std::string Name = FileName.empty() ? ExeDir() + "Vocatra.Log" : FileName;
    int Fd = -1;
    for (int N = 1; N <= 11; ++N) {
      Fd = TryCreateExclusive(Name);
      if (Fd >= 0) break;
      // Appended, not "_" + std::to_string(N): GCC 12 at -O3 reports a false -Wrestrict there.
      if (N < 11) Name = ChangeFileExt(Name, std::string("_").append(std::to_string(N)).append(".log"));
    }
    if (Fd < 0) throw EVocatraError("Cannot create file \"" + Name + "\". " + std::strerror(errno));
    FStream = Fd;
    FFileName = Name;
  });
}

TLog::~TLog() {
  std::lock_guard<std::mutex> Lock(FSection);
  if (FStream >= 0) ::close(FStream);  // closing drops the lock too
  FStream = -1;
}

void TLog::Write(const std::string& Msg) {
  if (Msg.empty()) return;
  Tagged("ULog.@1-0@: ", [&] {
    std::lock_guard<std::mutex> Lock(FSection);
    if (FStream < 0) return;
    std::string Entry = LogTimeStamp() + "\r\n" + Msg + "\r\n\r\n";
    const char* P = Entry.data();
    size_t Left = Entry.size();
    while (Left > 0) {
      ssize_t N = ::write(FStream, P, Left);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;  // an incomplete write goes unnoticed, as for any log
      P += N;
      Left -= static_cast<size_t>(N);
    }
  });
}

TLog& Log() {
  static TLog Instance;
  return Instance;
}
