// The diagnostic log "Vocatra.Log": one three-line entry per event, any thread.
#pragma once

#include <mutex>
#include <string>

#include "os/UFile.h"

class TLog {
public:
  // Opens the log. An empty name means ExeDir() + "Vocatra.Log". The file is
  // taken with an exclusive lock on the open file for as long as the log is
  // open: a second copy of the program finds it taken and moves on to
  // Vocatra_1.log, then Vocatra_1_2.log, ... (11 names in all). The file it
  // gets is truncated. Raises EVocatraError ("ULog.@2-31@: ...") when no name
  // can be had.
  explicit TLog(const std::string& FileName = std::string());
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Appends "YY.MM.DD hh:nn:ss.zzz\r\n<Msg>\r\n\r\n" straight to the file (no
  // buffering in the program). An empty message writes nothing. One writer at
  // a time across threads.
  void Write(const std::string& Msg);

  // The name of the file actually in use.
  const std::string& FileName() const { return FFileName; }

private:
  std::mutex FSection;
  os::TFile FStream;
  std::string FFileName;
};

// The program-wide log, created on first use and closed at program end.
TLog& Log();

// "YY.MM.DD hh:nn:ss.zzz" of the current local time.
std::string LogTimeStamp();
