// Output file sinks: the bytes of a WAV recording, the raw MP3 sink, the choice
// of sink by extension and real write failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "ChildProcess.h"
#include "FileSizeLimit.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "UAudioConverter.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed = 1) {
  std::vector<uint8_t> B(Size);
  for (size_t I = 0; I < Size; ++I) B[I] = uint8_t(Seed + I * 7);
  return B;
}

std::string Text(const std::vector<uint8_t>& B, size_t Offset) { return std::string(B.begin() + long(Offset), B.begin() + long(Offset) + 4); }

// Checks the layout of a finished recording and returns its sample bytes.
std::vector<uint8_t> ExpectWav(const std::string& FileName, const WAVEFORMATEX& Fmt, size_t DataSize) {
  const std::vector<uint8_t> F = ReadFileBytes(FileName);
  const size_t Pad = DataSize % 2;
  EXPECT_EQ(F.size(), 46 + DataSize + Pad);
  if (F.size() != 46 + DataSize + Pad) return {};
  EXPECT_EQ(Text(F, 0), "RIFF");
  EXPECT_EQ(ReadLE32(F, 4), F.size() - 8);
  EXPECT_EQ(Text(F, 8), "WAVE");
  EXPECT_EQ(Text(F, 12), "fmt ");
  EXPECT_EQ(ReadLE32(F, 16), 18u);
  EXPECT_EQ(std::vector<uint8_t>(F.begin() + 20, F.begin() + 38), Bytes(&Fmt, 18));
  EXPECT_EQ(Text(F, 38), "data");
  EXPECT_EQ(ReadLE32(F, 42), DataSize);
  if (Pad) {
    EXPECT_EQ(F.back(), 0) << "pad byte";
  }
  return {F.begin() + 46, F.begin() + 46 + long(DataSize)};
}

class Sinks : public TracedTest {
protected:
  TTempDir Dir;
};

// ---------------------------------------------------------------------------
// WAV sink

TEST_F(Sinks, WavFileIsByteExact) {
  struct Case {
    std::vector<size_t> Writes;
    size_t RiffSize;
  };
  const Case Cases[] = {
      {{1000}, 1038},
      {{7}, 46},               // odd: a pad byte follows and is counted by RIFF
      {{333, 333, 333, 2}, 1040},
      {{1, 0, 2}, 42},
  };
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
  for (const Case& C : Cases) {
    const std::string Name = Dir / "rec.wav";
    std::vector<uint8_t> Sent;
    {
      TWavAudioFile Sink;
      ASSERT_TRUE(Sink.SetFormat(&Fmt));
      ASSERT_TRUE(Sink.SetFileName(Name));
      for (size_t Size : C.Writes) {
        const std::vector<uint8_t> Chunk = Pattern(Size + 1, uint8_t(Sent.size()));  // never empty: a zero-size write still has data
        ASSERT_TRUE(Sink.Write(Chunk.data(), int32_t(Size)));
        Sent.insert(Sent.end(), Chunk.begin(), Chunk.begin() + long(Size));
      }
      EXPECT_TRUE(Sink.Finish());
      EXPECT_FALSE(Sink.IsOpen());
    }
    EXPECT_EQ(ExpectWav(Name, Fmt, Sent.size()), Sent);
    EXPECT_EQ(ReadLE32(ReadFileBytes(Name), 4), C.RiffSize);
  }
  EXPECT_TRUE(WasTraced("TWavAudioFile.Write: DataSize = 0"));
  EXPECT_TRUE(WasTraced("TWavAudioFile.Finish"));
}

TEST_F(Sinks, WavFmtChunkIsAlways18Bytes) {
  WAVEFORMATEXTENSIBLE Ext{};
  Ext.Format = PcmFormat(44100, 2);
  Ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  Ext.Format.cbSize = 22;
  Ext.wValidBitsPerSample = 16;
  Ext.dwChannelMask = 3;
  std::memset(Ext.SubFormat, 0xEE, sizeof Ext.SubFormat);
  const std::vector<uint8_t> Data = Pattern(64);
  const std::string Name = Dir / "ext.wav";
  TWavAudioFile Sink;
  ASSERT_TRUE(Sink.SetFormat(&Ext.Format));
  EXPECT_EQ(WaveFormatSize(Sink.GetFormat()), 40);
  Sink.SetFileName(Name);
  ASSERT_TRUE(Sink.Write(Data.data(), int32_t(Data.size())));
  ASSERT_TRUE(Sink.Finish());
  // The record's own cbSize (22) is written, the tail is not.
  EXPECT_EQ(ExpectWav(Name, Ext.Format, Data.size()), Data);
}

TEST_F(Sinks, WavFileAppearsOnlyWithData) {
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
  const std::string Name = Dir / "none.wav";
  const uint8_t Byte = 1;
  {
    TWavAudioFile Sink;
    Sink.SetFormat(&Fmt);
    Sink.SetFileName(Name);
    EXPECT_TRUE(Sink.Write(&Byte, 0));
    EXPECT_FALSE(Sink.Write(nullptr, 4));
    EXPECT_FALSE(Sink.Write(&Byte, -1));
    EXPECT_FALSE(Sink.Finish());
  }
  EXPECT_FALSE(fs::exists(Name));

  // No format: the file is not even created.
  TWavAudioFile NoFormat;
  NoFormat.SetFileName(Name);
  EXPECT_FALSE(NoFormat.Write(&Byte, 1));
  EXPECT_FALSE(NoFormat.IsOpen());
  EXPECT_FALSE(fs::exists(Name));

  // A folder that does not exist: the sink says why, once, and does not try
  // again for every packet.
  TWavAudioFile Nowhere;
  Nowhere.SetFormat(&Fmt);
  Nowhere.SetFileName(Dir / "missing/x.wav");
  EXPECT_FALSE(Nowhere.Write(&Byte, 1));
  EXPECT_EQ(Nowhere.GetLastError(), "Cannot create \"" + Dir / "missing/x.wav" + "\": No such file or directory");
  fs::create_directory(Dir / "missing");
  EXPECT_FALSE(Nowhere.Write(&Byte, 1));
  EXPECT_FALSE(fs::exists(Dir / "missing/x.wav"));
  EXPECT_FALSE(Nowhere.Finish());
}

TEST_F(Sinks, OpenCreatesTheFileBeforeAnyAudio) {
  // A recording that gets no audio still leaves its file, and one that
  // cannot be created is known before the first packet.
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
  const std::string Name = Dir / "early.wav";
  TWavAudioFile Sink;
  Sink.SetFormat(&Fmt);
  Sink.SetFileName(Name);
  ASSERT_TRUE(Sink.Open());
  EXPECT_TRUE(fs::exists(Name));
  EXPECT_TRUE(Sink.Finish());
  EXPECT_TRUE(ExpectWav(Name, Fmt, 0).empty());

  TWavAudioFile Nowhere;
  Nowhere.SetFormat(&Fmt);
  Nowhere.SetFileName(Dir / "missing/x.wav");
  EXPECT_FALSE(Nowhere.Open());
  EXPECT_TRUE(Nowhere.Failed());
}

TEST_F(Sinks, SizesAreKeptCurrentAboutOnceASecond) {
  // A file that is never finished (the program was killed) still describes
  // all but its last second; one killed before its first second is a valid
  // empty WAV file, not one that readers refuse.
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);  // 176400 bytes a second
  const std::string Name = Dir / "crash.wav";
  TWavAudioFile Sink;
  Sink.SetFormat(&Fmt);
  Sink.SetFileName(Name);
  ASSERT_TRUE(Sink.Open());
  const std::vector<uint8_t> Tenth = Pattern(17640);
  struct {
    int Tenths;            // written so far
    uint32_t DataField;    // what the data size field says then
  } Steps[] = {{0, 0}, {5, 0}, {10, 176400}, {19, 176400}, {25, 352800}};
  int Written = 0;
  for (const auto& S : Steps) {
    for (; Written < S.Tenths; ++Written) ASSERT_TRUE(Sink.Write(Tenth.data(), int32_t(Tenth.size())));
    const auto Bytes = ReadFileBytes(Name);
    ASSERT_EQ(Bytes.size(), 46u + 17640u * unsigned(S.Tenths));
    EXPECT_EQ(ReadLE32(Bytes, 42), S.DataField) << S.Tenths;
    EXPECT_EQ(ReadLE32(Bytes, 4), 38 + S.DataField) << S.Tenths;
    if (S.Tenths == 5 && OnPath("python3")) {
      // What a player of the half-second file sees: a WAV file that holds
      // nothing yet.
      std::string Out;
      EXPECT_EQ(RunProgram({"python3", "-c",
                            "import sys, wave\n"
                            "w = wave.open(sys.argv[1])\n"
                            "print(w.getnchannels(), w.getframerate(), w.getnframes())",
                            Name},
                           {}, Out),
                0)
          << Out;
      EXPECT_EQ(Out, "2 44100 0\n");
    }
  }
  EXPECT_TRUE(Sink.Finish());
  EXPECT_EQ(ExpectWav(Name, Fmt, 17640u * 25).size(), 17640u * 25);
}

TEST_F(Sinks, RefusedFormatKeepsTheOldOne) {
  const WAVEFORMATEX Fmt = PcmFormat(8000, 1);
  TWavAudioFile Sink;
  ASSERT_TRUE(Sink.SetFormat(&Fmt));
  EXPECT_FALSE(Sink.SetFormat(nullptr));
  ASSERT_NE(Sink.GetFormat(), nullptr);
  EXPECT_EQ(Bytes(Sink.GetFormat(), 18), Bytes(&Fmt, 18));
}

TEST_F(Sinks, NewFileNameCompletesTheOpenFile) {
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
  const std::vector<uint8_t> First = Pattern(100, 1), Second = Pattern(40, 9);
  TWavAudioFile Sink;
  Sink.SetFormat(&Fmt);
  ASSERT_TRUE(Sink.SetFileName(Dir / "a.wav"));
  ASSERT_TRUE(Sink.Write(First.data(), int32_t(First.size())));
  Traced.clear();
  EXPECT_FALSE(Sink.SetFileName(""));  // an empty name is stored but reported
  EXPECT_TRUE(WasTraced("TWavAudioFile.Finish"));
  EXPECT_FALSE(Sink.IsOpen());
  EXPECT_EQ(ExpectWav(Dir / "a.wav", Fmt, First.size()), First);

  ASSERT_TRUE(Sink.SetFileName(Dir / "b.wav"));
  EXPECT_EQ(Sink.GetFileName(), Dir / "b.wav");
  ASSERT_TRUE(Sink.Write(Second.data(), int32_t(Second.size())));
  ASSERT_TRUE(Sink.SetFileName(Dir / "c.wav"));
  EXPECT_EQ(ExpectWav(Dir / "b.wav", Fmt, Second.size()), Second);
  EXPECT_EQ(ExpectWav(Dir / "a.wav", Fmt, First.size()), First) << "the first file stays as it was";
  EXPECT_FALSE(fs::exists(Dir / "c.wav"));
}

TEST_F(Sinks, WriteAfterFinishStartsTheFileAnew) {
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
  const std::vector<uint8_t> Long = Pattern(500), Short = Pattern(4, 3);
  const std::string Name = Dir / "again.wav";
  TWavAudioFile Sink;
  Sink.SetFormat(&Fmt);
  Sink.SetFileName(Name);
  ASSERT_TRUE(Sink.Write(Long.data(), int32_t(Long.size())));
  ASSERT_TRUE(Sink.Finish());
  ASSERT_TRUE(Sink.Write(Short.data(), int32_t(Short.size())));
  ASSERT_TRUE(Sink.Finish());
  EXPECT_EQ(ExpectWav(Name, Fmt, Short.size()), Short);
}

TEST_F(Sinks, FloatPacketLandsAsPcmSamples) {
  const WAVEFORMATEX Float = FloatFormat(48000, 2);

  TFloatToPcmConverter Stage;
  TWavAudioFile Sink;
  ASSERT_TRUE(Stage.SetInFormat(&Float));
  ASSERT_TRUE(Sink.SetFormat(Stage.OutFormat.get()));
  const std::string Name = Dir / "float.wav";
  Sink.SetFileName(Name);
  Stage.Next = &Sink;

  const float Packet[] = {0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -1.5f, 0.25f, -0.25f, 0.75f};
  const int16_t Expected[] = {0, 32767, -32767, 16384, -16384, 32767, -32768, 8192, -8192, 24575};
  ASSERT_TRUE(Stage.Write(Packet, sizeof Packet));
  ASSERT_TRUE(Stage.Write(Packet, sizeof Packet));
  ASSERT_TRUE(Stage.Finish());  // the finish travels down and completes the file

  const WAVEFORMATEX Out = Pcm16Derivative(Float);
  std::vector<uint8_t> Want;
  for (int Round = 0; Round < 2; ++Round)
    for (int16_t S : Expected) {
      Want.push_back(uint8_t(uint16_t(S)));
      Want.push_back(uint8_t(uint16_t(S) >> 8));
    }
  EXPECT_EQ(ExpectWav(Name, Out, Want.size()), Want);
  EXPECT_EQ(ReadLE32(ReadFileBytes(Name), 24), 48000u);
}

// The size fields are 32 bits: the data may not grow past what they can say.
// The bytes go to /dev/null so that 4 GiB cost no disk.
TEST_F(Sinks, WavDataEndsAtTheLastWholeFrameBelowTheLimit) {
  // The format's own limit, on a device that swallows the gigabytes.
  {
    const std::string Name = Dir / "huge.wav";
    fs::create_symlink("/dev/null", Name);
    const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
    TWavAudioFile Sink;
    Sink.SetFormat(&Fmt);
    Sink.SetFileName(Name);
    const uint64_t Limit = 0xFFFFFFFFull - 46;
    const int32_t Chunk = 1 << 26;
    const std::vector<uint8_t> Zeros(size_t(Chunk), 0);
    uint64_t Written = 0;
    while (Written + uint64_t(Chunk) <= Limit) {
      ASSERT_TRUE(Sink.Write(Zeros.data(), Chunk));
      Written += uint64_t(Chunk);
    }
    EXPECT_FALSE(Sink.Write(Zeros.data(), Chunk)) << "passes the limit";
    EXPECT_FALSE(Sink.IsOpen());
    EXPECT_NE(Sink.GetLastError().find("size limit"), std::string::npos) << Sink.GetLastError();
    EXPECT_FALSE(Sink.Write(Zeros.data(), 4));
  }
  // A lowered limit, on a real file: what fits goes in as whole frames.
  struct TLowered {
    TLowered() { TWavAudioFile::SetDataLimitForTests(1002); }
    ~TLowered() { TWavAudioFile::SetDataLimitForTests(0); }
  } Lowered;
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
  const std::string Name = Dir / "limit.wav";
  const std::vector<uint8_t> Data = Pattern(600);
  TWavAudioFile Sink;
  Sink.SetFormat(&Fmt);
  Sink.SetFileName(Name);
  EXPECT_TRUE(Sink.Write(Data.data(), 600));
  EXPECT_FALSE(Sink.Write(Data.data(), 600));
  EXPECT_FALSE(Sink.IsOpen());
  std::vector<uint8_t> Landed(Data.begin(), Data.end());
  Landed.insert(Landed.end(), Data.begin(), Data.begin() + 400);
  EXPECT_EQ(ExpectWav(Name, Fmt, 1000), Landed);
}

TEST_F(Sinks, FailingWritesReturnFalse) {
  const WAVEFORMATEX Fmt = PcmFormat(44100, 2);
  const std::vector<uint8_t> Data = Pattern(100);

  // Full device: the WAV sink cannot even write its header and reports it.
  const std::string Full = Dir / "full.wav";
  fs::create_symlink("/dev/full", Full);
  {
    TWavAudioFile Sink;
    Sink.SetFormat(&Fmt);
    Sink.SetFileName(Full);
    EXPECT_FALSE(Sink.Write(Data.data(), int32_t(Data.size())));
    EXPECT_FALSE(Sink.IsOpen());
  }
  {
    TMp3AudioFile Sink;
    Sink.SetFileName(Dir / "full.mp3");
    fs::create_symlink("/dev/full", Dir / "full.mp3");
    EXPECT_FALSE(Sink.Write(Data.data(), int32_t(Data.size())));
  }

  // Room for the header and 150 bytes: the second write is cut short. The
  // file ends at the last whole frame before it, with its sizes, and takes
  // nothing more once space is back (bytes after a gap or a part of a frame
  // would swap the channels for the rest of the take).
  const std::string Name = Dir / "cut.wav";
  {
    TWavAudioFile Sink;
    Sink.SetFormat(&Fmt);
    Sink.SetFileName(Name);
    {
      TFileSizeLimit Limit(46 + 150);
      EXPECT_TRUE(Sink.Write(Data.data(), int32_t(Data.size())));
      EXPECT_FALSE(Sink.Write(Data.data(), int32_t(Data.size())));
      EXPECT_FALSE(Sink.IsOpen());
      EXPECT_EQ(Sink.GetLastError().rfind("Cannot write \"" + Name + "\": ", 0), 0u) << Sink.GetLastError();
    }
    EXPECT_FALSE(Sink.Write(Data.data(), 4));
    EXPECT_FALSE(Sink.Finish());
  }
  EXPECT_EQ(ExpectWav(Name, Fmt, 100), Data);
}

// ---------------------------------------------------------------------------
// MP3 sink

TEST_F(Sinks, Mp3SinkWritesBytesUnchanged) {
  const std::string Name = Dir / "out.mp3";
  WriteFileBytes(Name, Pattern(5000, 77));  // an old file is truncated
  const std::vector<uint8_t> A = Pattern(417, 1), B = Pattern(418, 2);
  {
    TMp3AudioFile Sink;
    Sink.SetFileName(Name);
    EXPECT_TRUE(Sink.Write(A.data(), 0));
    EXPECT_EQ(ReadFileBytes(Name).size(), 5000u) << "nothing happens before the first bytes";
    EXPECT_FALSE(Sink.Write(nullptr, 1));
    EXPECT_FALSE(Sink.Write(A.data(), -1));
    ASSERT_TRUE(Sink.Write(A.data(), int32_t(A.size())));
    ASSERT_TRUE(Sink.Write(B.data(), int32_t(B.size())));
    EXPECT_TRUE(Sink.Finish());
  }
  std::vector<uint8_t> Want = A;
  Want.insert(Want.end(), B.begin(), B.end());
  EXPECT_EQ(ReadFileBytes(Name), Want);
  EXPECT_TRUE(WasTraced("TMp3AudioFile.Write: DataSize = 0"));
  EXPECT_TRUE(WasTraced("TMp3AudioFile.Finish"));

  TMp3AudioFile Unwritten;
  Unwritten.SetFileName(Dir / "never.mp3");
  EXPECT_TRUE(Unwritten.Finish());
  EXPECT_FALSE(fs::exists(Dir / "never.mp3"));

  TMp3AudioFile Nowhere;
  Nowhere.SetFileName(Dir / "missing/x.mp3");
  EXPECT_FALSE(Nowhere.Write(A.data(), int32_t(A.size())));
  EXPECT_TRUE(Nowhere.Finish());
}

// ---------------------------------------------------------------------------
// Choosing the sink

TEST(CreateAudioFile, ByExtensionInAnyCase) {
  enum Kind { None, Wav, Mp3 };
  struct Case {
    const char* Name;
    Kind Expected;
  };
  const Case Cases[] = {
      {"/tmp/rec.wav", Wav},   {"/tmp/rec.WAV", Wav},     {"rec.Wav", Wav},       {"/a.b/c.wav", Wav},
      {"/tmp/rec.mp3", Mp3},   {"/tmp/REC.MP3", Mp3},     {"x.mP3", Mp3},         {"", None},
      {"/tmp/rec", None},      {"/tmp/rec.ogg", None},    {"/tmp/rec.wave", None}, {"/tmp/a.wav/file", None},
      {"/tmp/a.mp3/", None},   {"/tmp/rec.wav.txt", None}, {".wav", Wav},
  };
  for (const Case& C : Cases) {
    const std::unique_ptr<TBaseAudioFile> File = CreateAudioFile(C.Name);
    const Kind Got = !File ? None : dynamic_cast<TWavAudioFile*>(File.get()) ? Wav : dynamic_cast<TMp3AudioFile*>(File.get()) ? Mp3 : None;
    EXPECT_EQ(Got, C.Expected) << C.Name;
    if (File) {
      EXPECT_EQ(File->GetFileName(), C.Name);
    }
  }
}

}  // namespace
