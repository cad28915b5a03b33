// The calls of the file-system layer that need no system call of their own.
#include "UFileSystem.h"

#include <cstdint>

#include "UFile.h"

namespace os {

bool ReadWholeFile(const std::string& FileName, std::string& Data) {
  TFile File;
  if (!File.OpenRead(FileName)) return false;
  Data.clear();
  char Buffer[65536];
  for (int64_t Offset = 0;;) {
    const int64_t N = File.ReadAt(Offset, Buffer, sizeof Buffer);
    if (N < 0) return false;
    if (N == 0) return true;
    Data.append(Buffer, static_cast<size_t>(N));
    Offset += N;
  }
}

}  // namespace os
