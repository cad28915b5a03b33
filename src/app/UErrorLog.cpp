/*
 * Builds a timestamped error-log line and appends it to a file, throwing the system's reason when
 * the append fails.
 */
#include "UErrorLog.h"

#include <cstdio>
#include <stdexcept>

#include "os/UFile.h"
#include "os/UFileSystem.h"

std::string ErrorLogLine(const std::tm& T, const std::string& Message) {
  char Buf[80];
  // tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(Buf, sizeof Buf, "%04d.%02d.%02d %02d:%02d:%02d ", T.tm_year + 1900, T.tm_mon + 1, T.tm_mday,
                T.tm_hour, T.tm_min, T.tm_sec);
  return Buf + Message + "\r\n";
}

void AppendErrorLog(const std::string& FileName, const std::string& Line) {
  if (!os::AppendToFile(FileName, Line))
    throw std::runtime_error("Cannot write \"" + FileName + "\": " + os::LastErrorText());
}
