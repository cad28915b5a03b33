#include "Mp3FileReader.h"

#include <mpg123.h>

#include <mutex>
#include <stdexcept>

namespace {

std::string Reason(mpg123_handle* H, int Error) {
  return H && Error == MPG123_ERR ? mpg123_strerror(H) : mpg123_plain_strerror(Error);
}

}  // namespace

TMp3FileReader::TMp3FileReader(const std::string& FileName) {
  static std::once_flag Once;
  std::call_once(Once, [] { mpg123_init(); });
  int Error = MPG123_OK;
  FHandle = mpg123_new(nullptr, &Error);
  if (!FHandle) throw std::runtime_error(std::string("MP3 decoder: ") + mpg123_plain_strerror(Error));
  auto Fail = [&](const std::string& What, int Code) {
    const std::string Text = What + ": " + Reason(FHandle, Code);
    mpg123_delete(FHandle);
    FHandle = nullptr;
    throw std::runtime_error(Text);
  };
  // Every rate the decoder knows, always stereo 16-bit: a mono file gives two
  // equal channels, and no file changes format halfway.
  const long Flags = MPG123_QUIET | MPG123_FORCE_STEREO | MPG123_GAPLESS;
  if ((Error = mpg123_param2(FHandle, MPG123_FLAGS, Flags, 0)) != MPG123_OK) Fail("MP3 decoder", Error);
  if ((Error = mpg123_format_none(FHandle)) != MPG123_OK) Fail("MP3 decoder", Error);
  const long* Rates = nullptr;
  size_t Count = 0;
  mpg123_rates(&Rates, &Count);
  for (size_t I = 0; I < Count; ++I) mpg123_format(FHandle, Rates[I], MPG123_STEREO, MPG123_ENC_SIGNED_16);

  if ((Error = mpg123_open(FHandle, FileName.c_str())) != MPG123_OK) Fail("cannot open the file", Error);
  long Rate = 0;
  int Channels = 0, Encoding = 0;
  if ((Error = mpg123_getformat(FHandle, &Rate, &Channels, &Encoding)) != MPG123_OK)
    Fail("no MPEG audio found", Error);
  // LAME heads what it encodes with an Info frame that counts the frames and
  // a tag with its delay and padding: the decoder takes the exact length from
  // them. Scanning the whole file instead held the window for seconds on a
  // recording of hours; only a file without that tag (not ours) is scanned.
  long EncoderDelay = -1;
  double Unused = 0;
  const bool HasLameTag =
      mpg123_getstate(FHandle, MPG123_ENC_DELAY, &EncoderDelay, &Unused) == MPG123_OK && EncoderDelay >= 0;
  if (!HasLameTag && (Error = mpg123_scan(FHandle)) != MPG123_OK) Fail("cannot scan the file", Error);
  const off_t Length = mpg123_length(FHandle);
  if (Length < 0) Fail("unknown length", MPG123_ERR);
  FRate = static_cast<uint32_t>(Rate);
  FFrames = static_cast<uint64_t>(Length);
}

TMp3FileReader::~TMp3FileReader() {
  if (FHandle) {
    mpg123_close(FHandle);
    mpg123_delete(FHandle);
  }
}

bool TMp3FileReader::Seek(uint64_t Frame) {
  return mpg123_seek(FHandle, static_cast<off_t>(Frame), SEEK_SET) >= 0;
}

size_t TMp3FileReader::Read(int16_t* Out, size_t Count) {
  size_t Got = 0;
  while (Got < Count) {
    size_t Done = 0;
    const int R = mpg123_read(FHandle, reinterpret_cast<unsigned char*>(Out + Got * 2), (Count - Got) * 4, &Done);
    Got += Done / 4;
    if (R == MPG123_NEW_FORMAT) continue;  // the same format every time: forced above
    if (R != MPG123_OK || Done == 0) break;
  }
  return Got;
}
