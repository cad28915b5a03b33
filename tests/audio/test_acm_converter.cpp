// TAcmConverter: the codec stage around the codec manager. Block sizes, when
// output appears, the end of a stream, the texts of every failure and the
// behaviour of a stream left half set up.
#include <gtest/gtest.h>

#include <algorithm>

#include "AudioTestUtil.h"
#include "SignalAnalysis.h"
#include "UAudioConverter.h"

namespace {

class AcmStage : public TracedTest {
protected:

  // A stage between two formats, its output going to Sink.
  void Configure(const WAVEFORMATEX* In, const WAVEFORMATEX* Out) {
    ASSERT_TRUE(Stage.SetInFormat(In));
    ASSERT_TRUE(Stage.SetOutFormat(Out));
    Stage.Next = &Sink;
    Sink = sig::TCaptureSink{};
    Traced.clear();
  }

  sig::TCaptureSink Sink;
  TAcmConverter Stage;
};

TEST(CheckAcmResult, MapsEveryCodeToItsMessage) {
  const std::pair<MMRESULT, const char*> Cases[] = {
      {5, "The specified handle is invalid"},
      {6, "No device driver present"},
      {7, "The system is unable to allocate resources"},
      {10, "At least one flag is invalid"},
      {11, "At least one parameter is invalid"},
      {512, "The requested operation cannot be performed"},
      {513, "The stream header specified in pash is currently in use and cannot be reused"},
      {514, "The stream header specified in pash is currently not prepared"},
      {1, "Unknown error"},
      {515, "Unknown error"},
  };
  for (const auto& [Code, Message] : Cases) {
    std::string Text = "old";
    EXPECT_FALSE(CheckAcmResult(Code, Text));
    EXPECT_EQ(Text, Message) << Code;
  }
  std::string Text = "old";
  EXPECT_TRUE(CheckAcmResult(0, Text));
  EXPECT_EQ(Text, "");
}

TEST_F(AcmStage, NewStageIsClosedWithAnEmptyPipe) {
  EXPECT_FALSE(Stage.IsOpen());
  EXPECT_EQ(Stage.GetPipe().Size(), 0);
  EXPECT_EQ(Stage.GetPipe().BlockSize(), 65536);
  EXPECT_EQ(Stage.GetSrcSize(), 0u);
  EXPECT_EQ(Stage.GetDstSize(), 0u);
  EXPECT_EQ(Stage.LastError, "");
}

TEST_F(AcmStage, WriteGuards) {
  const uint8_t Byte = 0;
  EXPECT_TRUE(Stage.Write(&Byte, 0));
  EXPECT_TRUE(WasTraced("TAcmConverter.Write: DataSize = 0"));
  EXPECT_FALSE(Stage.IsOpen()) << "an empty write opens no stream";

  EXPECT_FALSE(Stage.Write(&Byte, 1));
  EXPECT_EQ(Stage.LastError, "TAcmConverter.Write: Format is not set");
  EXPECT_TRUE(WasTraced("TAcmConverter.Write: Format is not set"));

  EXPECT_FALSE(Stage.Write(nullptr, 4));
  EXPECT_EQ(Stage.LastError, "TAcmConverter.Write: Invalid params");
  EXPECT_FALSE(Stage.Write(&Byte, -1));
  EXPECT_EQ(Stage.LastError, "TAcmConverter.Write: Invalid params");
  EXPECT_TRUE(WasTraced("TAcmConverter.Write: Invalid params"));
}

// 48000 Hz to 44100 Hz stereo: blocks of 19200 bytes give 17640. Nothing comes
// out before the tenth write of 1920 bytes; Finish then sends one empty end
// block, which brings the resampler's tail.
TEST_F(AcmStage, TenthSecondBlocks) {
  const WAVEFORMATEX In = PcmFormat(48000, 2), Out = PcmFormat(44100, 2);
  Configure(&In, &Out);
  const std::vector<int16_t> Tone = sig::SinePcm(4800, 2, 48000, 1000, -1);
  for (int I = 0; I < 10; ++I) {
    ASSERT_TRUE(Stage.Write(Tone.data() + I * 960, 1920)) << Stage.LastError;
    if (I == 0) {
      EXPECT_TRUE(Stage.IsOpen());
      EXPECT_EQ(Stage.GetSrcSize(), 19200u);
      EXPECT_EQ(Stage.GetDstSize(), 17640u);
      EXPECT_EQ(Stage.LastError, "");
    }
    EXPECT_EQ(Sink.Writes, I < 9 ? 0 : 1) << "after write " << I + 1;
  }
  ASSERT_EQ(Sink.Sizes, std::vector<int32_t>{17640});
  EXPECT_EQ(Stage.GetPipe().Size(), 0);

  EXPECT_TRUE(Stage.Finish());
  EXPECT_EQ(Sink.Writes, 2) << "one end block";
  EXPECT_GT(Sink.Sizes[1], 0) << "the resampler's tail";
  EXPECT_LT(Sink.Sizes[1], 17640);
  EXPECT_EQ(Sink.Finishes, 1);
  EXPECT_FALSE(Stage.IsOpen());
  EXPECT_TRUE(WasTraced("TAcmConverter.Finish"));
  EXPECT_TRUE(WasTraced("TBaseAudioConverter.Finish: TAcmConverter"));

  // The tone comes out whole: 4800 frames make 4410, after the leading silence.
  const std::vector<double> X = sig::Channel(sig::AsPcm16(Sink.Bytes), 2, 1);
  EXPECT_NEAR(double(X.size() - sig::FirstNonZero(X)), 4410.0, 2.0);
}

// Capture-sized packets: every block that goes on is a whole destination block
// (no padding, no short block) until the end.
TEST_F(AcmStage, PacketsOfAnySizeRegroupIntoWholeBlocks) {
  for (auto [InRate, OutRate, Packet] : {std::tuple{48000u, 44100u, 480}, {44100u, 48000u, 441}, {96000u, 44100u, 1000}}) {
    const WAVEFORMATEX In = PcmFormat(InRate, 2), Out = PcmFormat(OutRate, 2);
    Configure(&In, &Out);
    const std::vector<int16_t> Tone = sig::SinePcm(InRate * 3, 2, InRate, 1000, -1);
    for (size_t F = 0; F < Tone.size() / 2; F += Packet) {
      const size_t N = std::min<size_t>(Packet, Tone.size() / 2 - F);
      ASSERT_TRUE(Stage.Write(&Tone[F * 2], int32_t(N * 4)));
    }
    ASSERT_EQ(Sink.Writes, 30);
    for (int32_t Size : Sink.Sizes) EXPECT_EQ(Size, int32_t(OutRate / 10 * 4));
    EXPECT_TRUE(Stage.Finish());
  }
}

// Rates that are not a multiple of ten: the source block is whole frames, and
// whole runs of the rate ratio, so every block still gives the full
// destination block and no silence is padded in.
TEST_F(AcmStage, BlocksStayWholeAtOddRates) {
  struct {
    uint32_t InRate, OutRate;
    uint16_t InChannels;
  } Cases[] = {{11025, 44100, 1}, {11025, 48000, 2}, {22050, 48000, 1}, {44100, 32000, 1}};
  for (const auto& C : Cases) {
    const WAVEFORMATEX In = PcmFormat(C.InRate, C.InChannels), Out = PcmFormat(C.OutRate, 2);
    Configure(&In, &Out);
    const std::vector<int16_t> Tone = sig::SinePcm(C.InRate * 2, C.InChannels, C.InRate, 440, -1);
    ASSERT_TRUE(Stage.Write(Tone.data(), int32_t(Tone.size() * 2)));
    EXPECT_EQ(Stage.GetSrcSize() % In.nBlockAlign, 0u) << C.InRate;
    const uint64_t SrcFrames = Stage.GetSrcSize() / In.nBlockAlign;
    EXPECT_EQ(SrcFrames * C.OutRate % C.InRate, 0u) << "whole output frames per block";
    EXPECT_EQ(Stage.GetDstSize(), SrcFrames * C.OutRate / C.InRate * 4);
    EXPECT_NEAR(double(SrcFrames), C.InRate / 10.0, C.InRate / 20.0) << "about a tenth of a second";
    ASSERT_GT(Sink.Writes, 3);
    for (int32_t Size : Sink.Sizes) EXPECT_EQ(uint32_t(Size), Stage.GetDstSize());
    EXPECT_TRUE(Stage.Finish());
    const std::vector<double> X = sig::Channel(sig::AsPcm16(Sink.Bytes), 2, 0);
    const size_t Start = sig::FirstNonZero(X);
    EXPECT_LE(sig::LongestZeroRun(X, Start + 100, X.size() - 100), 1u) << C.InRate << " -> " << C.OutRate;
    EXPECT_NEAR(double(X.size() - Start), 2.0 * C.OutRate, 3.0);
  }
}

// Two codec formats: the set-up fails after opening the stream and leaves it
// open with its header unprepared, so every later write fails at once in the
// conversion, until Finish closes the stream and the next write sets up anew.
TEST_F(AcmStage, BothFormatsNotPcmLeaveAHalfSetUpStream) {
  const MPEGLAYER3WAVEFORMAT M = Mp3Request(44100, 2);
  Configure(&M.wfx, &M.wfx);
  const std::vector<uint8_t> Bytes(5000, 0x55);
  EXPECT_FALSE(Stage.Write(Bytes.data(), 1000));
  EXPECT_EQ(Stage.LastError, "TAcmConverter.Write: Both InFormat and OutFormat are not PCM");
  EXPECT_TRUE(WasTraced("TAcmConverter.Write: Both InFormat and OutFormat are not PCM"));
  EXPECT_TRUE(Stage.IsOpen());

  for (int I = 0; I < 3; ++I) {
    Traced.clear();
    EXPECT_FALSE(Stage.Write(Bytes.data(), 1000));
    EXPECT_EQ(Stage.LastError, "The stream header specified in pash is currently not prepared");
    EXPECT_TRUE(WasTraced("Convert ERROR"));
    EXPECT_FALSE(WasTraced("TAcmConverter.Write: Both InFormat and OutFormat are not PCM")) << "no new set-up";
  }
  EXPECT_EQ(Sink.Writes, 0);
  EXPECT_FALSE(Stage.Convert(true)) << "no endless end blocks";

  EXPECT_TRUE(Stage.Finish());
  EXPECT_FALSE(Stage.IsOpen());
  EXPECT_EQ(Stage.GetPipe().Size(), 0) << "Finish drops what the pipe held";
  EXPECT_EQ(Sink.Finishes, 1);
  EXPECT_FALSE(Stage.Write(Bytes.data(), 1000));
  EXPECT_EQ(Stage.LastError, "TAcmConverter.Write: Both InFormat and OutFormat are not PCM");
}

// A PCM record whose byte rate is below ten bytes a second gives a source
// block of nothing: the stream stays open and a write fails at once rather
// than converting empty blocks for ever.
TEST_F(AcmStage, ZeroBufferSizeFailsWithoutLooping) {
  WAVEFORMATEX In = PcmFormat(48000, 2);
  In.nAvgBytesPerSec = 9;
  const WAVEFORMATEX Out = PcmFormat(44100, 2);
  Configure(&In, &Out);
  const std::vector<uint8_t> Bytes(1920, 1);
  EXPECT_FALSE(Stage.Write(Bytes.data(), 1920));
  EXPECT_EQ(Stage.LastError, "TAcmConverter.Write: Buffer size is zero");
  EXPECT_TRUE(Stage.IsOpen());
  EXPECT_FALSE(Stage.Write(Bytes.data(), 1920));
  EXPECT_EQ(Stage.LastError, "The stream header specified in pash is currently not prepared");
  EXPECT_TRUE(Stage.Finish());
  EXPECT_FALSE(Stage.IsOpen());
}

// No driver for the pair: the set-up fails before a stream exists, so every
// write tries it again; LastError holds the bare message.
TEST_F(AcmStage, MissingDriverFailsInTheSuggestion) {
  WAVEFORMATEX Adpcm = PcmFormat(44100, 2, 4);
  Adpcm.wFormatTag = 2;
  const WAVEFORMATEX Out = PcmFormat(44100, 2);
  Configure(&Adpcm, &Out);
  const std::vector<uint8_t> Bytes(100, 1);
  for (int I = 0; I < 2; ++I) {
    Traced.clear();
    EXPECT_FALSE(Stage.Write(Bytes.data(), 100));
    EXPECT_EQ(Stage.LastError, "No device driver present");
    EXPECT_TRUE(WasTraced("acmFormatSuggest ERROR: No device driver present"));
    EXPECT_FALSE(Stage.IsOpen());
  }
  // A PCM depth that no driver takes is refused the same way, with its own code.
  const WAVEFORMATEX Deep = PcmFormat(48000, 2, 24);
  Configure(&Deep, &Out);
  EXPECT_FALSE(Stage.Write(Bytes.data(), 96));
  EXPECT_EQ(Stage.LastError, "The requested operation cannot be performed");
  EXPECT_FALSE(Stage.IsOpen());
}

TEST_F(AcmStage, FinishWithoutAStreamOnlyPassesItOn) {
  EXPECT_TRUE(Stage.Finish()) << "no Next";
  Stage.Next = &Sink;
  EXPECT_TRUE(Stage.Finish());
  EXPECT_EQ(Sink.Finishes, 1);
  EXPECT_EQ(Sink.Writes, 0);
  EXPECT_TRUE(WasTraced("TAcmConverter.Finish"));
}

// A refusing Next: the write fails with the stage's text, the block being
// converted is lost, what the pipe still holds waits for the next conversion.
TEST_F(AcmStage, RefusedNextWrite) {
  const WAVEFORMATEX In = PcmFormat(48000, 2), Out = PcmFormat(44100, 2);
  Configure(&In, &Out);
  Sink.Refuse = true;
  const std::vector<int16_t> Tone = sig::SinePcm(6000, 2, 48000, 1000, -1);
  EXPECT_FALSE(Stage.Write(Tone.data(), 24000));
  EXPECT_EQ(Stage.LastError, "TAcmConverter.Convert: Next.Write error");
  EXPECT_TRUE(WasTraced("TAcmConverter.Convert: Next.Write error"));
  EXPECT_TRUE(WasTraced("Convert ERROR"));
  EXPECT_EQ(Stage.GetPipe().Size(), 24000 - 19200);

  Sink.Refuse = false;
  const std::vector<int16_t> More = sig::SinePcm(3600, 2, 48000, 1000, -1, 6000);
  EXPECT_TRUE(Stage.Write(More.data(), 14400));
  EXPECT_EQ(Stage.LastError, "");
  EXPECT_EQ(Sink.Bytes.size(), 17640u);
}

// A new format finishes the stage first: what it held goes out, the stream
// closes, and the next write opens one for the new formats.
TEST_F(AcmStage, NewFormatFlushesAndReopens) {
  const WAVEFORMATEX In = PcmFormat(48000, 2), Out = PcmFormat(44100, 2), Mono = PcmFormat(44100, 1);
  Configure(&In, &Out);
  const std::vector<int16_t> Tone = sig::SinePcm(2400, 2, 48000, 1000, -1);
  ASSERT_TRUE(Stage.Write(Tone.data(), 9600));
  EXPECT_EQ(Sink.Writes, 0);
  ASSERT_TRUE(Stage.SetOutFormat(&Mono));
  EXPECT_FALSE(Stage.IsOpen());
  EXPECT_EQ(Sink.Finishes, 1);
  const std::vector<double> X = sig::Channel(sig::AsPcm16(Sink.Bytes), 2, 1);
  EXPECT_NEAR(double(X.size() - sig::FirstNonZero(X)), 2205.0, 2.0) << "the half block came out";

  ASSERT_TRUE(Stage.Write(Tone.data(), 9600));
  EXPECT_TRUE(Stage.IsOpen());
  EXPECT_EQ(Stage.GetDstSize(), 8820u);
}

TEST_F(AcmStage, DestructionFinishesIntoNext) {
  const WAVEFORMATEX In = PcmFormat(48000, 1), Out = PcmFormat(44100, 1);
  {
    TAcmConverter Local;
    Local.SetInFormat(&In);
    Local.SetOutFormat(&Out);
    Local.Next = &Sink;
    const std::vector<int16_t> Tone = sig::SinePcm(1000, 1, 48000, 1000, -1);
    ASSERT_TRUE(Local.Write(Tone.data(), 2000));
    EXPECT_EQ(Sink.Writes, 0);
  }
  EXPECT_EQ(Sink.Finishes, 1);
  const std::vector<double> X = sig::Channel(sig::AsPcm16(Sink.Bytes), 1, 0);
  EXPECT_NEAR(double(X.size() - sig::FirstNonZero(X)), 918.75, 2.0);
}

// The decoding direction sizes its blocks from the destination: a tenth of a
// second of PCM, and the MP3 bytes that surely fit into it.
TEST_F(AcmStage, DecoderSizesFromTheDestination) {
  MPEGLAYER3WAVEFORMAT M = Mp3Request(44100, 2);
  M.wfx.nAvgBytesPerSec = 16000;
  WAVEFORMATEX Out = PcmFormat(44100, 2);
  Out.wBitsPerSample = 0;  // the decoder says
  Configure(&M.wfx, &Out);
  const std::vector<uint8_t> Junk(10, 0);
  EXPECT_TRUE(Stage.Write(Junk.data(), 10)) << Stage.LastError;
  EXPECT_EQ(Stage.OutFormat->wBitsPerSample, 16) << "suggested by the codec";
  EXPECT_EQ(Stage.OutFormat->nBlockAlign, 4);
  EXPECT_EQ(Stage.GetDstSize(), 17640u);
  EXPECT_EQ(Stage.GetSrcSize(), 800u);
}

}  // namespace
