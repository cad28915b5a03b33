// TAudioConverter: the chains it builds between formats, the files they end
// in, when the chain is rebuilt and what each failure says. The MP3 file it
// writes is played back by the real mpg123 and sox programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "AudioTestUtil.h"
#include "SignalAnalysis.h"
#include "TempDir.h"
#include "UAudioConverter.h"

namespace {

namespace fs = std::filesystem;

// An MP3 record as a caller would pass it: the codec fields are the codec's to fill.
MPEGLAYER3WAVEFORMAT Mp3Out(uint32_t Rate, uint16_t Channels) {
  MPEGLAYER3WAVEFORMAT M{};
  M.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  M.wfx.nChannels = Channels;
  M.wfx.nSamplesPerSec = Rate;
  M.wfx.nAvgBytesPerSec = 16000;
  M.wfx.nBlockAlign = 1;
  M.wfx.wBitsPerSample = 0;
  M.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  M.wID = MPEGLAYER3_ID_MPEG;
  M.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
  M.nBlockSize = 417;
  M.nFramesPerBlock = 1;
  M.nCodecDelay = 1393;
  return M;
}

std::vector<std::string> StageNames(const TAudioConverter& C) {
  std::vector<std::string> Names;
  for (const auto& S : C.GetConverters()) Names.push_back(S->ClassName());
  return Names;
}

// Feeds Samples (interleaved, BytesPerFrame each) in packets of Packet frames.
template <class T>
bool Feed(TAudioConverter& C, const std::vector<T>& Samples, size_t Channels, size_t Packet) {
  const size_t Frames = Samples.size() / Channels;
  for (size_t F = 0; F < Frames; F += Packet) {
    const size_t N = std::min(Packet, Frames - F);
    if (!C.Write(&Samples[F * Channels], int32_t(N * Channels * sizeof(T)))) return false;
  }
  return true;
}

class AudioConverter : public TracedTest {
protected:
  TTempDir Dir;
};

TEST_F(AudioConverter, WriteGuards) {
  TAudioConverter C;
  const uint8_t Byte = 0;
  EXPECT_TRUE(C.Write(&Byte, 0));
  EXPECT_TRUE(WasTraced("TAudioConverter.Write: DataSize = 0"));
  EXPECT_FALSE(C.Write(nullptr, 4));
  EXPECT_EQ(C.GetLastError(), "TAudioConverter.Write: Invalid params");
  EXPECT_FALSE(C.Write(&Byte, -1));
  EXPECT_EQ(C.GetLastError(), "TAudioConverter.Write: Invalid params");

  const WAVEFORMATEX In = FloatFormat(48000, 2);
  ASSERT_TRUE(C.SetInFormat(&In));
  EXPECT_FALSE(C.Write(&Byte, 1));
  EXPECT_EQ(C.GetLastError(), "TAudioConverter.Write: Format is not set");
  EXPECT_TRUE(WasTraced("TAudioConverter.Write: Format is not set"));
  EXPECT_TRUE(C.GetConverters().empty()) << "no chain without both formats";
  EXPECT_FALSE(C.SetInFormat(nullptr));
  EXPECT_FALSE(C.SetOutFormat(nullptr));
}

TEST_F(AudioConverter, EqualFormatsAreNeverCopied) {
  TAudioConverter C;
  const WAVEFORMATEX F = PcmFormat(44100, 2);
  ASSERT_TRUE(C.SetInFormat(&F));
  ASSERT_TRUE(C.SetOutFormat(&F));
  ASSERT_TRUE(C.SetOutFileName(Dir / "same.wav"));
  const std::vector<int16_t> Tone = sig::SinePcm(4410, 2, 44100, 1000, -1);
  for (int I = 0; I < 3; ++I) {
    EXPECT_FALSE(C.Write(Tone.data(), int32_t(Tone.size() * 2)));
    EXPECT_EQ(C.GetLastError(), "Formats are equal");
  }
  EXPECT_TRUE(WasTraced("Formats are equal"));
  EXPECT_TRUE(C.GetConverters().empty());
  C.Finish();
  EXPECT_FALSE(fs::exists(Dir / "same.wav"));
}

// The stages between formats, each stage linked to the next and the last to
// the file.
TEST_F(AudioConverter, ChainShapes) {
  const MPEGLAYER3WAVEFORMAT Mp3 = Mp3Out(44100, 2);
  const WAVEFORMATEX F44 = FloatFormat(44100, 2), F48 = FloatFormat(48000, 2), F48x6 = FloatFormat(48000, 6), F48x1 = FloatFormat(48000, 1),
                     P48 = PcmFormat(48000, 2), P44 = PcmFormat(44100, 2), P44x1 = PcmFormat(44100, 1);
  const std::string Fl = "TFloatToPcmConverter", Acm = "TAcmConverter";
  struct {
    const WAVEFORMATEX* In;
    const WAVEFORMATEX* Out;
    const char* File;
    std::vector<std::string> Stages;
  } Cases[] = {
      {&F44, &P44, "a.wav", {Fl}},
      {&F48, &P44, "b.wav", {Fl, Acm}},
      {&F48x6, &P44, "c.wav", {Fl, Acm}},
      {&F48x1, &P44x1, "d.wav", {Fl, Acm}},
      {&P48, &P44, "e.wav", {Acm, Acm}},
      {&P44, &Mp3.wfx, "f.mp3", {Acm, Acm, Acm}},
  };
  for (const auto& K : Cases) {
    Traced.clear();
    TAudioConverter C;
    ASSERT_TRUE(C.SetInFormat(K.In));
    ASSERT_TRUE(C.SetOutFormat(K.Out));
    ASSERT_TRUE(C.SetOutFileName(Dir / K.File));
    EXPECT_TRUE(WasTraced("TAudioConverter.SetOutFileName: " + (Dir / K.File)));
    std::vector<uint8_t> Silence(size_t(K.In->nBlockAlign) * 480, 0);
    ASSERT_TRUE(C.Write(Silence.data(), int32_t(Silence.size()))) << K.File << ": " << C.GetLastError();
    EXPECT_EQ(StageNames(C), K.Stages) << K.File;
    EXPECT_TRUE(WasTraced("Subconverter count: " + std::to_string(K.Stages.size()))) << K.File;
    const auto& S = C.GetConverters();
    for (size_t I = 0; I + 1 < S.size(); ++I) EXPECT_EQ(S[I]->Next, S[I + 1].get());
    EXPECT_NE(S.back()->Next, nullptr) << "the last stage writes into the file";
    EXPECT_TRUE(FormatsEqual(S.front()->InFormat.get(), K.In));
    // Every stage but the encoder gives 16-bit PCM; the rate converter gives the output's rate and channels.
    for (size_t I = 0; I < S.size(); ++I) {
      if (S[I]->OutFormat->wFormatTag != WAVE_FORMAT_PCM) continue;
      EXPECT_EQ(S[I]->OutFormat->wBitsPerSample, 16);
    }
    EXPECT_TRUE(C.Finish());
    EXPECT_EQ(C.GetConverters().size(), K.Stages.size()) << "the chain stays after Finish";
    EXPECT_EQ(S.back()->Next, nullptr) << "but ends nowhere";
    EXPECT_EQ(C.GetOutFileName(), "");
  }
}

// Six channels in: the float stage keeps the first two, the codec stage
// converts their rate.
TEST_F(AudioConverter, SixChannelsKeepTheFirstTwo) {
  const WAVEFORMATEX In = FloatFormat(48000, 6), Out = PcmFormat(44100, 2);
  std::vector<float> Samples(48000 * 6);
  const double Freq[6] = {500, 1500, 3000, 3000, 3000, 3000};
  for (size_t F = 0; F < 48000; ++F)
    for (int Ch = 0; Ch < 6; ++Ch)
      Samples[F * 6 + Ch] = float(0.5 * std::sin(2 * std::numbers::pi * Freq[Ch] * double(F) / 48000));
  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  ASSERT_TRUE(C.SetOutFileName(Dir / "six.wav"));
  ASSERT_TRUE(Feed(C, Samples, 6, 480));
  ASSERT_TRUE(C.Finish());
  const sig::TWav W = sig::ReadWav(Dir / "six.wav");
  ASSERT_TRUE(W.Ok);
  EXPECT_TRUE(FormatsEqual(&W.Format, &Out));
  const std::vector<int16_t> S = sig::AsPcm16(W.Data);
  for (int Ch = 0; Ch < 2; ++Ch) {
    const std::vector<double> X = sig::Channel(S, 2, Ch);
    EXPECT_NEAR(sig::ZeroCrossingFrequency(X, 4410, X.size() - 4410, 44100), Freq[Ch], 0.1) << "channel " << Ch;
  }
}

// 16-bit PCM in: the first codec stage passes the samples unchanged, the second
// converts the rate; the file holds the whole tone.
TEST_F(AudioConverter, PcmInputThroughTwoCodecStages) {
  const WAVEFORMATEX In = PcmFormat(48000, 2), Out = PcmFormat(44100, 2);
  const std::vector<int16_t> Tone = sig::SinePcm(96000, 2, 48000, 1000, -1);
  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  ASSERT_TRUE(C.SetOutFileName(Dir / "pcm.wav"));
  ASSERT_TRUE(Feed(C, Tone, 2, 480));
  ASSERT_TRUE(C.Finish());
  const sig::TWav W = sig::ReadWav(Dir / "pcm.wav");
  ASSERT_TRUE(W.Ok);
  const std::vector<double> X = sig::Channel(sig::AsPcm16(W.Data), 2, 1);
  const size_t Start = sig::FirstNonZero(X);
  EXPECT_NEAR(double(X.size() - Start), 88200.0, 2.0);
  EXPECT_GT(sig::FitSine(X, Start + 4410, X.size() - 4410, 1000, 44100).SinadDb, 85.0);
}

// 16-bit PCM to MP3: three stages, and the encoder's bytes land in the ".mp3"
// file unchanged; mpg123 and sox play the file.
TEST_F(AudioConverter, Mp3FileFromThreeStages) {
  const WAVEFORMATEX In = PcmFormat(44100, 2);
  const MPEGLAYER3WAVEFORMAT Out = Mp3Out(44100, 2);
  const size_t Frames = 44100 * 3;
  const std::vector<int16_t> Tone = sig::SinePcm(Frames, 2, 44100, 1000, -6);
  const std::string Mp3 = Dir / "tone.mp3";

  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out.wfx));
  ASSERT_TRUE(C.SetOutFileName(Mp3));
  EXPECT_EQ(C.GetOutFileName(), Mp3);
  ASSERT_TRUE(Feed(C, Tone, 2, 441)) << C.GetLastError();
  ASSERT_EQ(C.GetConverters().size(), 3u);
  const WAVEFORMATEX* Encoded = C.GetConverters()[2]->OutFormat.get();
  EXPECT_EQ(Encoded->nAvgBytesPerSec, 16000u);
  EXPECT_EQ(Encoded->nBlockAlign, 1);
  ASSERT_TRUE(C.Finish());

  // The same samples through an encoder stage alone.
  sig::TCaptureSink Sink;  // outlives the stage, which finishes into it when destroyed
  TAcmConverter Encoder;
  Encoder.SetInFormat(&In);
  Encoder.SetOutFormat(&Out.wfx);
  Encoder.Next = &Sink;
  ASSERT_TRUE(Encoder.Write(Tone.data(), int32_t(Tone.size() * 2)));
  ASSERT_TRUE(Encoder.Finish());
  const std::vector<uint8_t> File = ReadFileBytes(Mp3);
  ASSERT_FALSE(File.empty());
  EXPECT_EQ(File, Sink.Bytes);

  // The real players decode it: Linux programs, out of reach under Wine.
#ifdef _WIN32
  GTEST_SKIP() << "mpg123 and sox, the reference decoders, are Linux programs";
#endif
  const std::string ByMpg123 = Dir / "mpg123.wav", BySox = Dir / "sox.wav";
  ASSERT_EQ(std::system(("mpg123 -q -w '" + ByMpg123 + "' '" + Mp3 + "' 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("sox -q '" + Mp3 + "' '" + BySox + "' 2>/dev/null").c_str()), 0);
  for (const std::string& Name : {ByMpg123, BySox}) {
    const sig::TWav W = sig::ReadWav(Name);
    ASSERT_TRUE(W.Ok) << Name;
    EXPECT_EQ(W.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(W.Format.nChannels, 2);
    const std::vector<double> X = sig::Channel(sig::AsPcm16(W.Data), 2, 0);
    EXPECT_NEAR(double(X.size()), double(Frames), 1152.0 + 576 + 529) << Name;
    EXPECT_NEAR(sig::ZeroCrossingFrequency(X, 4410, X.size() - 4410, 44100), 1000.0, 0.5) << Name;
    EXPECT_NEAR(sig::FitSine(X, 4410, Frames - 4410, 1000, 44100).Amplitude, 0.5 * 32767, 0.05 * 32767) << Name;
  }
}

// A new file name completes the old file before the new sink exists, and the
// next write builds a fresh chain.
TEST_F(AudioConverter, SecondFileNameCompletesTheFirstFile) {
  const WAVEFORMATEX In = FloatFormat(48000, 2), Out = PcmFormat(44100, 2);
  const std::vector<float> Tone = sig::SineFloat(48000, 2, 48000, 1000, -1);
  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  ASSERT_TRUE(C.SetOutFileName(Dir / "one.wav"));
  ASSERT_TRUE(Feed(C, Tone, 2, 480));

  Traced.clear();
  ASSERT_TRUE(C.SetOutFileName(Dir / "two.wav"));
  const auto Finished = std::find(Traced.begin(), Traced.end(), "TAudioConverter.Finish");
  const auto Named = std::find(Traced.begin(), Traced.end(), "TAudioConverter.SetOutFileName: " + (Dir / "two.wav"));
  EXPECT_LT(Finished, Named) << "the first file is finished before the second sink is made";
  const sig::TWav One = sig::ReadWav(Dir / "one.wav");
  ASSERT_TRUE(One.Ok);
  EXPECT_EQ(ReadLE32(ReadFileBytes(Dir / "one.wav"), 42), One.Data.size()) << "sizes written";
  EXPECT_NEAR(double(One.Data.size() / 4 - sig::FirstNonZero(sig::Channel(sig::AsPcm16(One.Data), 2, 1))), 44100.0, 2.0);

  Traced.clear();
  ASSERT_TRUE(Feed(C, Tone, 2, 480));
  EXPECT_TRUE(WasTraced("Subconverter count: 2")) << "rebuilt";
  ASSERT_TRUE(C.Finish());
  EXPECT_TRUE(sig::ReadWav(Dir / "two.wav").Ok);
}

TEST_F(AudioConverter, FormatSettersDropTheSink) {
  const WAVEFORMATEX In = FloatFormat(48000, 2), Out = PcmFormat(44100, 2);
  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  ASSERT_TRUE(C.SetOutFileName(Dir / "x.wav"));
  ASSERT_TRUE(C.SetInFormat(&In));
  EXPECT_EQ(C.GetOutFileName(), "");
  ASSERT_TRUE(C.SetOutFileName(Dir / "x.wav"));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  EXPECT_EQ(C.GetOutFileName(), "");
}

// Finish before any chain exists reports false and still lets go of the file.
TEST_F(AudioConverter, FinishWithoutAChain) {
  const WAVEFORMATEX In = FloatFormat(48000, 2), Out = PcmFormat(44100, 2);
  TAudioConverter C;
  EXPECT_FALSE(C.Finish());
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  ASSERT_TRUE(C.SetOutFileName(Dir / "never.wav"));
  EXPECT_FALSE(C.Finish());
  EXPECT_EQ(C.GetOutFileName(), "");
  EXPECT_TRUE(WasTraced("TAudioConverter.Finish"));
  EXPECT_FALSE(fs::exists(Dir / "never.wav"));
}

// A name that makes no sink: false, no file; the chain still runs and its
// output is dropped.
TEST_F(AudioConverter, NameWithoutASink) {
  const WAVEFORMATEX In = FloatFormat(48000, 2), Out = PcmFormat(44100, 2);
  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  EXPECT_FALSE(C.SetOutFileName(Dir / "take.ogg"));
  EXPECT_FALSE(C.SetOutFileName(""));
  EXPECT_EQ(C.GetOutFileName(), "");
  const std::vector<float> Tone = sig::SineFloat(9600, 2, 48000, 1000, -1);
  EXPECT_TRUE(Feed(C, Tone, 2, 480));
  EXPECT_EQ(C.GetConverters().size(), 2u);
  EXPECT_EQ(C.GetConverters().back()->Next, nullptr);
  EXPECT_TRUE(C.Finish());
  EXPECT_TRUE(fs::is_empty(Dir.Path()));
}

// The first stage's failure becomes the converter's.
TEST_F(AudioConverter, FirstStageErrorIsTheConvertersError) {
  WAVEFORMATEX Adpcm = PcmFormat(44100, 2);
  Adpcm.wFormatTag = 2;
  Adpcm.wBitsPerSample = 4;
  const WAVEFORMATEX Out = PcmFormat(44100, 2);
  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&Adpcm));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  ASSERT_TRUE(C.SetOutFileName(Dir / "adpcm.wav"));
  const std::vector<uint8_t> Bytes(1000, 0x11);
  EXPECT_FALSE(C.Write(Bytes.data(), 1000));
  EXPECT_EQ(C.GetLastError(), "No device driver present");
  EXPECT_TRUE(WasTraced("No device driver present"));
  C.Finish();
  EXPECT_FALSE(fs::exists(Dir / "adpcm.wav"));
}

// After Finish the file is complete and gone from the converter: later writes
// run through the chain into nothing and do not reopen the file.
TEST_F(AudioConverter, WritesAfterFinishGoNowhere) {
  const WAVEFORMATEX In = FloatFormat(44100, 2), Out = PcmFormat(44100, 2);
  const std::vector<float> Tone = sig::SineFloat(4410, 2, 44100, 1000, -1);
  TAudioConverter C;
  ASSERT_TRUE(C.SetInFormat(&In));
  ASSERT_TRUE(C.SetOutFormat(&Out));
  ASSERT_TRUE(C.SetOutFileName(Dir / "done.wav"));
  ASSERT_TRUE(Feed(C, Tone, 2, 441));
  ASSERT_TRUE(C.Finish());
  const std::vector<uint8_t> Before = ReadFileBytes(Dir / "done.wav");
  EXPECT_EQ(Before.size(), 46u + 4410 * 4);
  EXPECT_TRUE(Feed(C, Tone, 2, 441));
  EXPECT_EQ(ReadFileBytes(Dir / "done.wav"), Before);
}

TEST_F(AudioConverter, DestructionCompletesTheFile) {
  const WAVEFORMATEX In = FloatFormat(48000, 1), Out = PcmFormat(44100, 1);
  const std::vector<float> Tone = sig::SineFloat(4800, 1, 48000, 1000, -1);
  {
    TAudioConverter C;
    ASSERT_TRUE(C.SetInFormat(&In));
    ASSERT_TRUE(C.SetOutFormat(&Out));
    ASSERT_TRUE(C.SetOutFileName(Dir / "left.wav"));
    ASSERT_TRUE(Feed(C, Tone, 1, 480));
  }
  const sig::TWav W = sig::ReadWav(Dir / "left.wav");
  ASSERT_TRUE(W.Ok);
  const std::vector<double> X = sig::Channel(sig::AsPcm16(W.Data), 1, 0);
  EXPECT_NEAR(double(X.size() - sig::FirstNonZero(X)), 4410.0, 2.0) << "the tail came out at the end";
}

}  // namespace
