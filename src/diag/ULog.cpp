#include "ULog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "UPaths.h"
#include "UTagged.h"
#include "os/USystem.h"

namespace {

// Opens Name and takes the exclusive lock without blocking; only then is the
// file truncated, so a log that another copy holds is never emptied.
bool TryCreateExclusive(os::TFile& File, const std::string& Name) {
  if (File.OpenOrCreate(Name) && File.TryLockExclusive() && File.TruncateTo(0)) return true;
  File.Close();
  return false;
}

}  // namespace

std::string LogTimeStamp() {
  using namespace std::chrono;
  auto Now = system_clock::now();
  std::time_t T = system_clock::to_time_t(Now);
  auto Ms = duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000;
  const std::tm Tm = os::LocalTime(T);
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%02d.%02d.%02d %02d:%02d:%02d.%03d", Tm.tm_year % 100, Tm.tm_mon + 1,
                Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, static_cast<int>(Ms));
  return Buf;
}

TLog::TLog(const std::string& FileName) {
  Tagged("ULog.@2-31@: ", [&] {
    std::string Name = FileName.empty() ? ExeDir() + "Vocatra.Log" : FileName;
    bool Created = false;
    for (int N = 1; N <= 11; ++N) {
      Created = TryCreateExclusive(FStream, Name);
      if (Created) break;
      // Appended, not "_" + std::to_string(N): GCC 12 at -O3 reports a false -Wrestrict there.
      if (N < 11) Name = ChangeFileExt(Name, std::string("_").append(std::to_string(N)).append(".log"));
    }
    if (!Created) throw EVocatraError("Cannot create file \"" + Name + "\". " + os::LastErrorText());
    FFileName = Name;
  });
}

TLog::~TLog() {
  std::lock_guard<std::mutex> Lock(FSection);
  FStream.Close();  // closing drops the lock too
}

void TLog::Write(const std::string& Msg) {
  if (Msg.empty()) return;
  Tagged("ULog.@1-0@: ", [&] {
    std::lock_guard<std::mutex> Lock(FSection);
    if (!FStream.IsOpen()) return;
    std::string Entry = LogTimeStamp() + "\r\n" + Msg + "\r\n\r\n";
    (void)FStream.Write(Entry.data(), Entry.size());  // an incomplete write goes unnoticed, as for any log
  });
}

TLog& Log() {
  static TLog Instance;
  return Instance;
}
