/*
 * Tests for the WAV reader and writer. Small helpers build RIFF images in memory, byte by byte.
 * Each image is written to a temporary folder and opened, and the test checks the format record,
 * the data size, the bytes read back, and the exact error text. Failed opens must close their file
 * and log one destroy entry. Creation tests check the header bytes both before and after Finish.
 * Size and buffer limits are tested at the edges.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "OpenHandles.h"
#include "TempDir.h"
#include "ULog.h"
#include "UTagged.h"
#include "UWAV.h"
#include "os/UFile.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Appends little-endian, low byte first; 44100 (0xAC44) becomes 44 AC 00 00.
void Put32(TBytes& B, uint32_t V) {
  for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I)));
}
void Put16(TBytes& B, uint16_t V) {
  B.push_back(uint8_t(V));
  B.push_back(uint8_t(V >> 8));
}

// A chunk with the size field given explicitly (so that files can lie), then
// its content, then the pad byte when the content is odd.
TBytes Chunk(const char* Id, const TBytes& Content, int64_t DeclaredSize = -1) {
  // Copies exactly four id bytes, so Id needs at least four characters.
  TBytes B(Id, Id + 4);
  // A negative DeclaredSize means the real content size. The cast lets 0xFFFFFFFF pass through
  // unchanged.
  Put32(B, static_cast<uint32_t>(DeclaredSize < 0 ? Content.size() : DeclaredSize));
  B.insert(B.end(), Content.begin(), Content.end());
  // The pad byte is written but not counted in the size field. ListOdd is 8 + 3 + 1 = 12 bytes,
  // with a declared size of 3.
  if (Content.size() & 1) B.push_back(0);
  return B;
}

// Format record of Size bytes (16, 18 or 40); the extensible tail is filled in.
TBytes FmtBody(uint16_t Tag, uint16_t Channels, uint16_t Bits, size_t Size = 18) {
  TBytes B;
  // For 2 channels of 16 bits, Align is 4, so the byte rate below is 44100 * 4 = 176400.
  uint16_t Align = uint16_t(Channels * Bits / 8);
  Put16(B, Tag);
  Put16(B, Channels);
  Put32(B, 44100);
  Put32(B, 44100u * Align);
  Put16(B, Align);
  Put16(B, Bits);
  // cbSize is the tail length: 0 for 18 bytes, 22 for 40. A 16- or 17-byte record has no cbSize.
  if (Size >= 18) Put16(B, uint16_t(Size - 18));
  while (B.size() < Size) B.push_back(uint8_t(0xA0 + B.size()));
  // Cuts the record when Size is below 16.
  B.resize(Size);
  return B;
}

TBytes Samples(size_t N) {
  TBytes B(N);
  for (size_t I = 0; I < N; ++I) B[I] = uint8_t(I * 7 + 1);
  return B;
}

// "RIFF" + size + form type + chunks; the RIFF size is right unless given.
TBytes Riff(const std::vector<TBytes>& Chunks, const char* Form = "WAVE", int64_t DeclaredSize = -1) {
  // The form type comes first in the body, so the RIFF size counts it. Fmt16 (26) + Data1000
  // (1008) + 4 gives 1038.
  TBytes Body(Form, Form + 4);
  for (auto& C : Chunks) Body.insert(Body.end(), C.begin(), C.end());
  TBytes B = {'R', 'I', 'F', 'F'};
  Put32(B, static_cast<uint32_t>(DeclaredSize < 0 ? Body.size() : DeclaredSize));
  B.insert(B.end(), Body.begin(), Body.end());
  return B;
}

// N is clamped, so a prefix longer than the image returns the whole image.
TBytes Prefix(const TBytes& B, size_t N) { return TBytes(B.begin(), B.begin() + std::min(N, B.size())); }

// Counts destroy lines in the log. Each match is framed by CRLF, and the search restarts one byte
// after the last hit.
size_t DestroyEntries() {
  const std::string Text = ReadFileText(Log().FileName());
  size_t N = 0;
  for (size_t P = Text.find("\r\nTWAVFile Destroy\r\n"); P != std::string::npos;
       P = Text.find("\r\nTWAVFile Destroy\r\n", P + 1))
    ++N;
  return N;
}

// Despite the name, this is an 18-byte, 2-channel, 16-bit PCM record at 44100 Hz, with cbSize 0.
const TBytes Fmt16 = Chunk("fmt ", FmtBody(1, 2, 16));
const TBytes Data1000 = Chunk("data", Samples(1000));
const TBytes ListOdd = Chunk("LIST", TBytes{'a', 'b', 'c'});  // 3 bytes and a pad byte

// The defaults match a file made of Fmt16 and Data1000. A case only overrides the fields that
// differ.
struct TOpenCase {
  const char* Name;
  TBytes File;
  const char* Error;         // full message, or nullptr when the file opens
  uint16_t Tag = 1, Channels = 2, Bits = 16, CbSize = 0;
  int64_t DataSize = 1000;
};

// Sizes 0 with RIFF 0 or 38 (4 + 26 + 8, the header of an empty file) mark an unfinished recording
// whose samples run to the end of the file. The cut-short prefixes end at 10 (inside RIFF), 18
// (inside the fmt header), 30 (10 bytes of fmt content) and 42 (inside the data header).
std::vector<TOpenCase> OpenCases() {
  // 12 + 26 + 1008 = 1046 bytes.
  const TBytes Full = Riff({Fmt16, Data1000});
  return {
      {"plain 18-byte fmt", Full, nullptr},
      {"form type not WAVE", Riff({Fmt16, Data1000}, "AVI "), nullptr},
      {"16-byte fmt gives cbSize 0", Riff({Chunk("fmt ", FmtBody(1, 1, 16, 16)), Data1000}), nullptr, 1, 1},
      {"extensible 40-byte fmt keeps the first 18 bytes", Riff({Chunk("fmt ", FmtBody(0xFFFE, 2, 16, 40)), Data1000}),
       nullptr, 0xFFFE, 2, 16, 22},
      {"8-bit accepted", Riff({Chunk("fmt ", FmtBody(1, 1, 8)), Data1000}), nullptr, 1, 1, 8},
      {"LIST between fmt and data skipped", Riff({Fmt16, Chunk("LIST", Samples(30)), Data1000}), nullptr},
      {"odd-sized chunk skipped with its pad byte", Riff({Fmt16, ListOdd, Data1000}), nullptr},
      // 17 bytes are read: the low byte of cbSize is the filler byte 0xB0.
      {"odd-sized fmt chunk", Riff({Chunk("fmt ", FmtBody(1, 2, 16, 17)), Data1000}), nullptr, 1, 2, 16, 0xB0},
      {"data size past the end is cut to the bytes there", Riff({Fmt16, Chunk("data", Samples(1000), 5000)}), nullptr},
      {"unfinished recording: sizes 0, samples to the end",
       Riff({Fmt16, Chunk("data", Samples(1000), 0)}, "WAVE", 0), nullptr},
      {"unfinished recording: the sizes of an empty file, samples to the end",
       Riff({Fmt16, Chunk("data", Samples(1000), 0)}, "WAVE", 38), nullptr},
      {"finished empty data chunk stays empty", Riff({Fmt16, Chunk("data", {}), ListOdd}), nullptr, 1, 2, 16, 0, 0},
      {"data before fmt", Riff({Data1000, Fmt16}), "UWAV.@137-551@: TWAVFile: DATA not found"},
      {"fmt without data", Riff({Fmt16, ListOdd}), "UWAV.@137-551@: TWAVFile: DATA not found"},
      {"24-bit refused", Riff({Chunk("fmt ", FmtBody(1, 2, 24)), Data1000}),
       "UWAV.@137-551@: TWAVFile.Create: Invalid BitsPerSample"},
      {"32-bit refused", Riff({Chunk("fmt ", FmtBody(3, 2, 32)), Data1000}),
       "UWAV.@137-551@: TWAVFile.Create: Invalid BitsPerSample"},
      {"no fmt", Riff({Data1000}), "UWAV.@137-551@: TWAVFile: FMT not found"},
      {"empty file", {}, "UWAV.@137-551@: TWAVFile: RIFF not found"},
      {"not a RIFF file", TBytes(60, 'x'), "UWAV.@137-551@: TWAVFile: RIFF not found"},
      {"RIFF header cut short", Prefix(Full, 10), "UWAV.@137-551@: TWAVFile: RIFF not found"},
      {"fmt header cut short", Prefix(Full, 18), "UWAV.@137-551@: TWAVFile: FMT not found"},
      {"fmt content cut short", Prefix(Full, 30), "UWAV.@137-551@: TWAVFile: FMT chunk too short"},
      {"fmt chunk of 14 bytes", Riff({Chunk("fmt ", Prefix(FmtBody(1, 2, 16), 14)), Data1000}),
       "UWAV.@137-551@: TWAVFile: FMT chunk too short"},
      {"data header cut short", Prefix(Full, 42), "UWAV.@137-551@: TWAVFile: DATA not found"},
      {"skipped chunk runs past the end", Riff({Fmt16, Chunk("LIST", Samples(8), 0x7FFFFFF0), Data1000}),
       "UWAV.@137-551@: TWAVFile: DATA not found"},
      {"skipped chunk with the largest size", Riff({Fmt16, Chunk("junk", {}, 0xFFFFFFFF), Data1000}),
       "UWAV.@137-551@: TWAVFile: DATA not found"},
  };
}

}  // namespace

TEST(WavOpen, ChunkWalk) {
  TTempDir Dir;
  for (const auto& C : OpenCases()) {
    SCOPED_TRACE(C.Name);
    // Every case reuses one name, and WriteFileBytes replaces the previous image.
    const std::string Name = Dir / "case.wav";
    WriteFileBytes(Name, C.File);
    const size_t FdsBefore = OpenHandleCount();
    const size_t EntriesBefore = DestroyEntries();
    if (C.Error) {
      try {
        TWAVFile W(Name);
        ADD_FAILURE() << "opened";
      } catch (const EVocatraError& E) {
        // The whole message is compared, prefix included.
        EXPECT_STREQ(E.what(), C.Error);
      }
      EXPECT_EQ(OpenHandleCount(), FdsBefore) << "the failed open left its file open";
      EXPECT_EQ(DestroyEntries(), EntriesBefore + 1) << "a failed open is logged as destroyed";
      continue;
    }
    TWAVFile W(Name);
    ASSERT_TRUE(W.IsOpen());
    EXPECT_EQ(W.FileName(), Name);
    EXPECT_EQ(W.Format().wFormatTag, C.Tag);
    EXPECT_EQ(W.Format().nChannels, C.Channels);
    EXPECT_EQ(W.Format().wBitsPerSample, C.Bits);
    EXPECT_EQ(W.Format().nSamplesPerSec, 44100u);
    EXPECT_EQ(W.Format().cbSize, C.CbSize);
    ASSERT_EQ(W.DataSize(), C.DataSize);
    // The buffer is 10 bytes too large, so a read must stop at the data size even when a chunk
    // follows, as the LIST after an empty data chunk does.
    TBytes Got(size_t(C.DataSize) + 10);
    EXPECT_EQ(W.Read(0, int32_t(Got.size()), Got.data()), C.DataSize);
    Got.resize(size_t(C.DataSize));
    EXPECT_EQ(Got, Samples(size_t(C.DataSize)));
  }
}

TEST(WavOpen, MissingNameGivesClosedObject) {
  TTempDir Dir;
  // A missing file, a folder and an empty name must all give an unopened object with zeroed fields
  // and reads of 0.
  for (const std::string& Name : {Dir / "none.wav", Dir.Path(), std::string()}) {
    TWAVFile W(Name);
    EXPECT_FALSE(W.IsOpen());
    EXPECT_EQ(W.FileName(), "");
    EXPECT_EQ(W.DataSize(), 0);
    EXPECT_EQ(W.Format().nChannels, 0);
    char B[16];
    EXPECT_EQ(W.Read(0, sizeof B, B), 0);
  }
}

TEST(WavRead, BoundsOfTheDataChunk) {
  TTempDir Dir;
  // One second of 4-byte frames. Trailing LIST bytes must never be returned.
  const TBytes Data = Samples(176400);
  WriteFileBytes(Dir / "a.wav", Riff({Fmt16, Chunk("data", Data), ListOdd}));
  TWAVFile W(Dir / "a.wav");
  ASSERT_EQ(W.DataSize(), 176400);
  std::vector<uint8_t> Buf(88200, 0xEE);

  struct {
    int64_t Position;
    int32_t Count;
    bool NullBuffer;
    int32_t Expected;
  } Cases[] = {
      {176400, 88200, false, 0},      // at the end
      {176400 - 1000, 88200, false, 1000},
      {500000, 10, false, 0},         // past the end
      {-1, 10, false, 0},
      {0, 0, false, 0},
      {0, -5, false, 0},
      {0, 10, true, 0},
      {10, 88200, false, 88200},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.Position);
    int32_t N = W.Read(C.Position, C.Count, C.NullBuffer ? nullptr : Buf.data());
    ASSERT_EQ(N, C.Expected);
    // Only the bytes returned are compared, against the data at the same offset.
    if (N > 0) {
      EXPECT_TRUE(std::equal(Buf.begin(), Buf.begin() + N, Data.begin() + C.Position));
    }
  }
}

// Positions past 2 GiB, on a sparse file that costs no disk space.
TEST(WavRead, PositionsBeyondTwoGiB) {
  TTempDir Dir;
  const std::string Name = Dir / "long.wav";
  // 3 GiB. With 38 added, the RIFF size still fits in 32 bits.
  const int64_t Size = 3ll << 30;
  WriteFileBytes(Name, Riff({Fmt16, Chunk("data", {}, Size)}, "WAVE", 38 + Size));
  {
    os::TFile F;
    ASSERT_TRUE(F.OpenOrCreate(Name));
    // Extends the file sparsely to the full declared length. The last 4 bytes are then written so
    // a read at the end has known content.
    ASSERT_TRUE(F.TruncateTo(46 + Size));
    ASSERT_TRUE(F.WriteAt(46 + Size - 4, "end!", 4));
  }

  TWAVFile W(Name);
  ASSERT_EQ(W.DataSize(), Size);
  char Buf[100];
  // Asks for 100 bytes but gets 4, because the read is clipped at the data end.
  EXPECT_EQ(W.Read(Size - 4, sizeof Buf, Buf), 4);
  EXPECT_EQ(std::string(Buf, 4), "end!");
  EXPECT_EQ(W.Read((2ll << 30) + 7, sizeof Buf, Buf), int32_t(sizeof Buf));
}

TEST(WavCreate, FormatRecord) {
  TTempDir Dir;
  struct {
    uint16_t Channels;
    uint32_t Rate;
    uint16_t Bits;
    uint16_t Align;
    uint32_t PerSecond;
  } Cases[] = {{2, 44100, 16, 4, 176400}, {1, 44100, 8, 1, 44100}, {1, 22050, 16, 2, 44100}};
  for (auto& C : Cases) {
    // W is destroyed at the end of each iteration, before c.wav is created again.
    TWAVFile W(Dir / "c.wav", C.Channels, C.Rate, C.Bits);
    ASSERT_TRUE(W.IsOpen());
    EXPECT_EQ(W.Format().wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(W.Format().nBlockAlign, C.Align);
    EXPECT_EQ(W.Format().nAvgBytesPerSec, C.PerSecond);
    EXPECT_EQ(W.Format().cbSize, 0);
    W.Finish();
    TBytes B = ReadFileBytes(Dir / "c.wav");
    // The fmt content starts at 20 (12 RIFF + 8 chunk header). Block align is at 20 + 12 and the
    // byte rate at 20 + 8.
    ASSERT_EQ(B.size(), 46u);
    EXPECT_EQ(ReadLE16(B, 20 + 12), C.Align);
    EXPECT_EQ(ReadLE32(B, 20 + 8), C.PerSecond);
  }
}

TEST(WavCreate, ThreeBytesFinishedGiveFiftyByteFile) {
  TTempDir Dir;
  const std::string Name = Dir / "three.wav";
  {
    TWAVFile W(Name, 2, 44100, 16);
    const uint8_t Bytes[3] = {1, 2, 3};
    W.Write(Bytes, 3);
    EXPECT_EQ(W.DataSize(), 0);  // until Finish
    W.Finish();
    EXPECT_EQ(W.DataSize(), 3);
  }
  TBytes B = ReadFileBytes(Name);
  // 46 header bytes + 3 data + 1 pad = 50. The RIFF size is 50 - 8 = 42, and the data size is 3,
  // without the pad.
  ASSERT_EQ(B.size(), 50u);
  EXPECT_EQ(std::string(B.begin(), B.begin() + 4), "RIFF");
  EXPECT_EQ(ReadLE32(B, 4), 42u);
  EXPECT_EQ(std::string(B.begin() + 8, B.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(ReadLE32(B, 16), 18u);
  EXPECT_EQ(ReadLE16(B, 20), 1u);         // PCM
  EXPECT_EQ(ReadLE16(B, 22), 2u);         // channels
  EXPECT_EQ(ReadLE32(B, 24), 44100u);
  EXPECT_EQ(ReadLE16(B, 34), 16u);
  EXPECT_EQ(ReadLE16(B, 36), 0u);         // cbSize
  EXPECT_EQ(std::string(B.begin() + 38, B.begin() + 42), "data");
  EXPECT_EQ(ReadLE32(B, 42), 3u);
  EXPECT_EQ(TBytes(B.begin() + 46, B.end()), (TBytes{1, 2, 3, 0}));

  TWAVFile R(Name);
  EXPECT_EQ(R.DataSize(), 3);
  EXPECT_EQ(R.Format().nChannels, 2);
}

// Until Finish a created file is a valid empty WAV file, so that one left
// unfinished (a merge cut off) opens in any player.
TEST(WavCreate, DestroyedWithoutFinishKeepsTheSizesOfAnEmptyFile) {
  TTempDir Dir;
  const std::string Name = Dir / "open.wav";
  {
    TWAVFile W(Name, 1, 44100, 16);
    TBytes B = ReadFileBytes(Name);
    // At creation the header already holds the sizes of an empty file: RIFF 38, data 0.
    ASSERT_EQ(B.size(), 46u);
    EXPECT_EQ(ReadLE32(B, 4), 38u);
    EXPECT_EQ(ReadLE32(B, 42), 0u);
    const TBytes Data = Samples(1000);
    W.Write(Data.data(), int32_t(Data.size()));
  }
  TBytes B = ReadFileBytes(Name);
  // Without Finish the sizes stay 38 and 0, while 46 + 1000 bytes were written.
  ASSERT_EQ(B.size(), 1046u);
  EXPECT_EQ(ReadLE32(B, 4), 38u);
  EXPECT_EQ(ReadLE32(B, 42), 0u);
  // Read back, such a file is an unfinished recording: its samples run to the end.
  TWAVFile R(Name);
  EXPECT_EQ(R.DataSize(), 1000);
}

TEST(WavCreate, NameThatCannotBeCreatedGivesClosedObject) {
  TTempDir Dir;
  WriteFileBytes(Dir / "plain", {1});
  // Root ignores permission bits, so use names no one can create: below a
  // regular file, and inside /proc (a folder that is not there, on Windows).
#ifdef _WIN32
  const std::string NoFolder = Dir / "missing/x.wav";
#else
  const std::string NoFolder = "/proc/vocatra-test.wav";
#endif
  // Write and Finish on an unopened object must do nothing and must not raise.
  for (const std::string& Name : {Dir / "plain/x.wav", NoFolder}) {
    TWAVFile W(Name, 2, 44100, 16);
    EXPECT_FALSE(W.IsOpen());
    const uint8_t B[2] = {1, 2};
    W.Write(B, 2);
    W.Finish();
    EXPECT_EQ(W.DataSize(), 0);
  }
}

// Runs in a child whose files may not grow past 1000 bytes: a 2000-byte
// write must raise the tagged error. Exit code 3 means it did.
[[noreturn]] void WriteUnderSizeLimit(const std::string& Name) {
  // The 46-byte header fits under the limit, but 2000 data bytes do not.
  TFileSizeLimit Limit(1000);
  TWAVFile W(Name, 2, 44100, 16);
  const TBytes Data = Samples(2000);
  try {
    W.Write(Data.data(), int32_t(Data.size()));
  } catch (const EVocatraError& E) {
    // The 38 characters are the whole expected text, so a longer message passes. Exit code 4 means
    // another message, and 5 means no error at all. _Exit leaves the child without running
    // destructors.
    std::_Exit(std::strncmp(E.what(), "UWAV.@136-740@: TWAVFile: cannot write", 38) == 0 ? 3 : 4);
  }
  std::_Exit(5);
}

// A write that the file system refuses must raise rather than leave a
// shorter file behind that looks complete.
TEST(WavCreate, FailedWriteRaises) {
  if (!TFileSizeLimit::Works) GTEST_SKIP() << "no per-process file-size limit on this system";
  TTempDir Dir;
  // EXPECT_EXIT runs the function in a separate child process.
  EXPECT_EXIT(WriteUnderSizeLimit(Dir / "limited.wav"), testing::ExitedWithCode(3), "");
}

TEST(WavCreate, FinishOnAReaderChangesNothing) {
  TTempDir Dir;
  const TBytes File = Riff({Fmt16, Chunk("data", Samples(5), 0)}, "WAVE", 0);
  WriteFileBytes(Dir / "r.wav", File);
  {
    TWAVFile R(Dir / "r.wav");
    // The sizes are 0, as in an unfinished recording, yet Finish on a reader must not rewrite
    // them.
    R.Finish();
  }
  EXPECT_EQ(ReadFileBytes(Dir / "r.wav"), File);
}

TEST(WavFourCC, PadsWithBlanks) {
  // Shorter names are padded with blanks and longer ones are cut to four characters.
  EXPECT_EQ(StrToFourCC("fmt"), StrToFourCC("fmt "));
  // Packed little-endian, so 'd' (0x64) is the low byte.
  EXPECT_EQ(StrToFourCC("data"), 0x61746164u);
  EXPECT_EQ(StrToFourCC("WAVEextra"), StrToFourCC("WAVE"));
}
