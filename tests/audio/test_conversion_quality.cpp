// The sound of the converter: a continuous tone fed as the capture thread
// feeds it keeps its SINAD and has no clicks or gaps at block boundaries;
// lengths do not drift; an MP3 round trip through the codec stage keeps the
// tone and its length.
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "AcmDriver.h"
#include "AudioTestUtil.h"
#include "SignalAnalysis.h"
#include "TempDir.h"
#include "UAudioConverter.h"

namespace {

// Converts Seconds of a 1 kHz tone at -1 dBFS, float at InRate, to a 16-bit WAV
// at OutRate, in packets of a hundredth of a second as the capture thread
// delivers them (or of random sizes); returns the file's samples.
std::vector<int16_t> ConvertTone(const TTempDir& Dir, uint32_t InRate, uint32_t OutRate, uint16_t Channels,
                                 double Seconds, bool RandomPackets = false) {
  const WAVEFORMATEX In = FloatFormat(InRate, Channels), Out = PcmFormat(OutRate, Channels);
  TAudioConverter C;
  EXPECT_TRUE(C.SetInFormat(&In));
  EXPECT_TRUE(C.SetOutFormat(&Out));
  const std::string Name = Dir / ("tone" + std::to_string(InRate) + "_" + std::to_string(OutRate) + ".wav");
  EXPECT_TRUE(C.SetOutFileName(Name));
  const size_t Total = size_t(Seconds * InRate);
  const size_t Packet = InRate / 100;
  std::mt19937 Rng(InRate + Channels);
  for (size_t F = 0; F < Total;) {
    const size_t N = std::min(RandomPackets ? 1 + Rng() % (2 * Packet) : Packet, Total - F);
    const std::vector<float> S = sig::SineFloat(N, Channels, InRate, 1000, -1, F);
    EXPECT_TRUE(C.Write(S.data(), int32_t(S.size() * 4))) << C.GetLastError();
    F += N;
  }
  EXPECT_TRUE(C.Finish());
  const sig::TWav W = sig::ReadWav(Name);
  EXPECT_TRUE(W.Ok);
  EXPECT_TRUE(FormatsEqual(&W.Format, &Out));
  return sig::AsPcm16(W.Data);
}

struct TQualityCase {
  uint32_t InRate, OutRate;
  uint16_t Channels;
};

class ToneQuality : public ::testing::TestWithParam<TQualityCase> {
protected:
  TTempDir Dir;
};

TEST_P(ToneQuality, SinadAndContinuity) {
  const TQualityCase C = GetParam();
  const uint64_t Padded = vocatra::acm::PcmPaddedFrames;
  const std::vector<int16_t> S = ConvertTone(Dir, C.InRate, C.OutRate, C.Channels, 10);
  EXPECT_EQ(vocatra::acm::PcmPaddedFrames, Padded);
  const double Amplitude = std::pow(10.0, -1 / 20.0) * 32767;
  // The steepest step of the tone itself between two samples, and a little for rounding.
  const double MaxSlope = Amplitude * 2 * std::sin(std::numbers::pi * 1000 / C.OutRate) + 3;
  for (int Ch = 0; Ch < C.Channels; ++Ch) {
    const std::vector<double> X = sig::Channel(S, C.Channels, Ch);
    // After the leading silence the tone runs to the end; skip its start-up.
    const size_t Start = sig::FirstNonZero(X);
    ASSERT_LT(Start, C.OutRate / 10);
    EXPECT_NEAR(double(X.size() - Start), 10.0 * C.OutRate, 2.0);
    const size_t From = Start + C.OutRate / 10, To = X.size() - C.OutRate / 10;
    const sig::TSineFit Fit = sig::FitSine(X, From, To, 1000, C.OutRate);
    std::cout << "[ SINAD    ] " << C.InRate << " -> " << C.OutRate << " Hz, " << C.Channels << " ch, channel " << Ch
              << ": " << Fit.SinadDb << " dB, largest deviation " << Fit.ResidualPeak << " LSB\n";
    RecordProperty("SinadDb" + std::to_string(Ch), std::to_string(Fit.SinadDb));
    EXPECT_GE(Fit.SinadDb, 90.0);
    EXPECT_NEAR(Fit.Amplitude, Amplitude, Amplitude * 0.002);
    EXPECT_LE(Fit.ResidualPeak, 4.0) << "no click anywhere";
    EXPECT_LE(sig::MaxStep(X, From, To), MaxSlope) << "no step beyond the tone's own slope";
    EXPECT_LE(sig::LongestZeroRun(X, Start, To), 1u) << "no silence inside the tone";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ToneQuality,
                         ::testing::Values(TQualityCase{48000, 44100, 2}, TQualityCase{44100, 48000, 2},
                                           TQualityCase{48000, 44100, 1}, TQualityCase{44100, 48000, 1},
                                           TQualityCase{96000, 44100, 2}),
                         [](const auto& Info) {
                           return std::to_string(Info.param.InRate) + "_to_" + std::to_string(Info.param.OutRate) +
                                  "_" + std::to_string(Info.param.Channels) + "ch";
                         });

// A minute of audio comes out as a minute, within one block, and two streams
// fed the same frames give the same frames however the packets were cut; an
// endpoint at 44100 Hz (no rate stage) and one at 48000 Hz stay together.
TEST(ConversionLength, StreamsDoNotDrift) {
  TTempDir A, B, D;
  const std::vector<int16_t> Even = ConvertTone(A, 48000, 44100, 2, 60);
  const std::vector<int16_t> Ragged = ConvertTone(B, 48000, 44100, 2, 60, true);
  const std::vector<int16_t> Native = ConvertTone(D, 44100, 44100, 2, 60);
  const double Expected = 60.0 * 44100;
  EXPECT_NEAR(double(Even.size() / 2), Expected, 4410.0);
  EXPECT_EQ(Even.size(), Ragged.size());
  EXPECT_EQ(Even, Ragged) << "the same samples, too";
  EXPECT_EQ(double(Native.size() / 2), Expected);
  EXPECT_NEAR(double(Even.size() / 2), double(Native.size() / 2), 4410.0);
}

// PCM to MP3 through the codec stage, then back through the codec stage: the
// tone at its frequency, its length within one MP3 frame and the codec delay.
TEST(Mp3RoundTrip, ThroughTheStage) {
  for (uint16_t Channels : {uint16_t(2), uint16_t(1)}) {
    const WAVEFORMATEX P = PcmFormat(44100, Channels);
    MPEGLAYER3WAVEFORMAT M{};
    M.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    M.wfx.nChannels = Channels;
    M.wfx.nSamplesPerSec = 44100;
    M.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    const size_t Frames = 44100 * 5 + 77;
    const std::vector<int16_t> Tone = sig::SinePcm(Frames, Channels, 44100, 1000, -3);

    sig::TCaptureSink Mp3;  // outlives the stage, which finishes into it when destroyed
    TAcmConverter Encoder;
    ASSERT_TRUE(Encoder.SetInFormat(&P));
    ASSERT_TRUE(Encoder.SetOutFormat(&M.wfx));
    Encoder.Next = &Mp3;
    for (size_t F = 0; F < Frames; F += 441) {
      const size_t N = std::min<size_t>(441, Frames - F);
      ASSERT_TRUE(Encoder.Write(&Tone[F * Channels], int32_t(N * Channels * 2))) << Encoder.LastError;
    }
    ASSERT_TRUE(Encoder.Finish());
    const auto* Suggested = reinterpret_cast<const MPEGLAYER3WAVEFORMAT*>(Encoder.OutFormat.get());
    ASSERT_EQ(Suggested->wfx.cbSize, 12);
    EXPECT_NEAR(double(Mp3.Bytes.size()), 5.0 * 16000, 2 * 418.0) << "128 kbit/s";

    sig::TCaptureSink Back;
    TAcmConverter Decoder;
    ASSERT_TRUE(Decoder.SetInFormat(&Suggested->wfx));
    ASSERT_TRUE(Decoder.SetOutFormat(&P));
    Decoder.Next = &Back;
    for (size_t I = 0; I < Mp3.Bytes.size(); I += 1000) {
      const size_t N = std::min<size_t>(1000, Mp3.Bytes.size() - I);
      ASSERT_TRUE(Decoder.Write(&Mp3.Bytes[I], int32_t(N))) << Decoder.LastError;
    }
    ASSERT_TRUE(Decoder.Finish());

    const std::vector<int16_t> S = sig::AsPcm16(Back.Bytes);
    const size_t OutFrames = S.size() / Channels;
    // The codec delay ahead of the tone, then the tone, then at most one frame.
    EXPECT_GE(OutFrames, Frames + Suggested->nCodecDelay) << Channels << " ch";
    EXPECT_LT(OutFrames, Frames + Suggested->nCodecDelay + 1152) << Channels << " ch";
    for (int Ch = 0; Ch < Channels; ++Ch) {
      const std::vector<double> X = sig::Channel(S, Channels, Ch);
      // The tone (which starts at full size on channel 1, near zero on channel 0) begins after the delay.
      const size_t Onset = sig::FirstAbove(X, 0.1 * 32767);
      EXPECT_NEAR(double(Onset), double(Suggested->nCodecDelay), Ch == 0 ? 4.0 : 2.0) << "channel " << Ch;
      EXPECT_NEAR(sig::ZeroCrossingFrequency(X, 4410, OutFrames - 4410, 44100), 1000.0, 0.2);
      const sig::TSineFit Fit = sig::FitSine(X, 4410, Frames, 1000, 44100);
      EXPECT_NEAR(Fit.Amplitude, std::pow(10.0, -3 / 20.0) * 32767, 0.05 * 32767);
      EXPECT_GT(Fit.SinadDb, 30.0) << "a clean tone after the codec";
    }
  }
}

}  // namespace
