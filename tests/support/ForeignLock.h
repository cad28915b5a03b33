// Holds the exclusive lock on a file from another process, as a second copy
// of the program holds its log, until destroyed.
#pragma once

#include <cstdint>
#include <string>

class TForeignLock {
public:
  explicit TForeignLock(const std::string& Name);
  ~TForeignLock();
  TForeignLock(const TForeignLock&) = delete;
  TForeignLock& operator=(const TForeignLock&) = delete;

private:
  int64_t FChild = -1;
  int FRelease[2]{};
};
