#include "UErrorLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

std::string ErrorLogLine(const std::tm& T, const std::string& Message) {
  char Buf[80];
  std::snprintf(Buf, sizeof Buf, "%04d.%02d.%02d %02d:%02d:%02d ", T.tm_year + 1900, T.tm_mon + 1, T.tm_mday,
                T.tm_hour, T.tm_min, T.tm_sec);
  return Buf + Message + "\r\n";
}

void AppendErrorLog(const std::string& FileName, const std::string& Line) {
  int Fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (Fd < 0) throw std::runtime_error("Cannot open \"" + FileName + "\": " + std::strerror(errno));
  const char* P = Line.data();
  size_t Left = Line.size();
  while (Left > 0) {
    ssize_t N = ::write(Fd, P, Left);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      int Err = errno;
      ::close(Fd);
      throw std::runtime_error("Cannot write \"" + FileName + "\": " + std::strerror(Err));
    }
    P += N;
    Left -= static_cast<size_t>(N);
  }
  ::close(Fd);
}
