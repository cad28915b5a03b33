// Opens arbitrary bytes as a WAV file and reads its whole data chunk: errors
// are expected, crashes and sanitizer reports are not.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "UTagged.h"
#include "UWAV.h"

namespace {

// One folder per process, one file name reused for every input.
const std::string& InputName() {
  static const std::string Name = [] {
    const char* Base = getenv("TMPDIR");
    std::string Pattern = std::string(Base && *Base ? Base : "/tmp") + "/vocatra-fuzz-wav-XXXXXX";
    if (!mkdtemp(Pattern.data())) abort();
    std::string File = Pattern + "/input.wav";
    // Leave nothing behind when the fuzzer ends normally.
    static const std::string Folder = Pattern;
    static const std::string Input = File;
    atexit([] {
      unlink(Input.c_str());
      rmdir(Folder.c_str());
    });
    return File;
  }();
  return Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string& Name = InputName();
  FILE* F = fopen(Name.c_str(), "wb");
  if (!F) abort();
  if (Size && fwrite(Data, 1, Size, F) != Size) abort();
  fclose(F);

  try {
    TWAVFile W(Name);
    std::vector<uint8_t> Block(4096);
    const int64_t Total = W.DataSize();
    int64_t Position = 0;
    for (;;) {
      int32_t N = W.Read(Position, static_cast<int32_t>(Block.size()), Block.data());
      if (N <= 0) break;
      Position += N;
    }
    if (Position != Total) abort();  // the data chunk must read back whole
  } catch (const EVocatraError&) {
  }
  return 0;
}
