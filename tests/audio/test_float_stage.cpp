// The float-to-PCM stage: the rounding rule, the vectorised conversion against a
// plain scalar reference, format handling and the Write protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "UAudioConverter.h"

namespace {

// The rule written out the plain way: exact product in double, rounded by the
// default (half-to-even) rounding mode, clipped; NaN is 0.
int16_t Reference(float X) {
  // Here the product is formed in double, where a float times 32767 is exact: at most 24
  // significant bits times 15 fits in 53. So the rounding on the next lines is the only one, and
  // 0.5f gives exactly 16383.5.
  const double V = double(X) * 32767.0;
  // NaN is handled first because std::clamp would pass a NaN through unchanged, and converting a
  // NaN to int16_t is undefined.
  if (std::isnan(V)) return 0;
  // std::nearbyint follows the current rounding mode, so this reference is half-to-even only under
  // FE_TONEAREST. Clamping after rounding sends infinities and huge values to the edges, and
  // -32767.5 rounds to even -32768, which is still in range.
  return static_cast<int16_t>(std::clamp(std::nearbyint(V), -32768.0, 32767.0));
}

// This builds floats from exact bit patterns, such as particular NaN encodings, that no literal
// can spell.
float FromBits(uint32_t Bits) { return std::bit_cast<float>(Bits); }

// It reads a sink buffer back as native-order 16-bit samples; an odd trailing byte is dropped by
// the division by two.
std::vector<int16_t> Samples(const std::vector<uint8_t>& B) {
  std::vector<int16_t> S(B.size() / 2);
  std::memcpy(S.data(), B.data(), S.size() * 2);
  return S;
}

// A chain end that keeps what it receives.
struct TCaptureSink : IWritable {
  // Each Write call is one entry, so tests can count how many writes reached the end of the chain
  // as well as read their bytes.
  std::vector<std::vector<uint8_t>> Writes;
  int Finishes = 0;
  // This is what Write reports back; a test sets it false to make the next stage fail.
  bool Result = true;
  bool Write(const void* Data, int32_t DataSize) override {
    Writes.push_back(Bytes(Data, size_t(DataSize)));
    return Result;
  }
  bool Finish() override {
    ++Finishes;
    return true;
  }
};

class FloatStage : public TracedTest {
protected:
  TFloatToPcmConverter Stage;
  // The sink receives data only after a test points Stage.Next at it.
  TCaptureSink Sink;
};

// ---------------------------------------------------------------------------
// The rule

TEST(FloatToPcm16, RoundingTable) {
  const float Nan = std::numeric_limits<float>::quiet_NaN();
  const float Inf = std::numeric_limits<float>::infinity();
  struct Case {
    float X;
    int16_t Expected;
  };
  const Case Cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16384},    // 16383.5: the even neighbour
      {-0.5f, -16384},  // -16383.5
      {1.5f, 32767},    // clipped
      {-1.5f, -32768},  // clipped
      {0.0f, 0},
      {-0.0f, 0},
      {std::nextafter(0.5f, 1.0f), 16384},  // just above the half
      {std::nextafter(0.5f, 0.0f), 16383},  // just below the half
      {0x1.fffffep-1f, 32767},              // 32766.998
      {-0x1.0001p0f, -32767},               // -32767.49998: not yet -32768
      {-0x1.000102p0f, -32768},             // -32767.5039
      {std::numeric_limits<float>::denorm_min(), 0},
      {-std::numeric_limits<float>::denorm_min(), 0},
      {Nan, 0},
      {-Nan, 0},
      {Inf, 32767},
      {-Inf, -32768},
      {std::numeric_limits<float>::max(), 32767},
      {std::numeric_limits<float>::lowest(), -32768},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FloatToPcm16(C.X), C.Expected) << std::hexfloat << C.X;
    // The same value in every position of a block that covers the vector body,
    // the four-sample step and the scalar tail.
    std::vector<float> In(39, C.X);
    // The output is prefilled with 0x5A5A so that a position the converter skipped cannot pass as
    // a coincidental match.
    std::vector<int16_t> Out(In.size(), 0x5A5A);
    // This is one channel in and one out, so all 39 samples are compared against the scalar
    // result.
    ConvertFloatToPcm16(In.data(), 1, Out.data(), 1, int(In.size()));
    for (size_t I = 0; I < Out.size(); ++I) ASSERT_EQ(Out[I], C.Expected) << std::hexfloat << C.X << " at " << I;
  }
}

// Values where a careless implementation goes wrong: neighbours of every
// half-way point (where rounding the product in float would land on the half),
// the clip edges, denormals, signed zero and non-finite values.
std::vector<float> EdgeValues() {
  std::vector<float> V = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1e-40f, -1e-40f,
                          std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          FromBits(0x7FC00000), FromBits(0xFFC00001), FromBits(0x7F800001), FromBits(0xFFFFFFFF)};
  // K runs from -32769 upward in steps of 37, so it starts beyond the negative clip edge; the last
  // value is -32769 + 37 * 1771 = 32758. The float Near only approximates the half point K + 0.5
  // over 32767.
  for (int K = -32769; K <= 32768; K += 37) {
    const float Near = float((K + 0.5) / 32767.0);
    float Down = Near, Up = Near;
    V.push_back(Near);
    // Down and Up step on from their own previous values, so each K adds Near plus its first and
    // second float neighbours on each side, five values in all.
    for (int Step = 0; Step < 2; ++Step) {
      Down = std::nextafter(Down, -2.0f);
      Up = std::nextafter(Up, 2.0f);
      V.push_back(Down);
      V.push_back(Up);
    }
  }
  // These are the float neighbours of ±1 and of the inputs whose products are -32767.5, -32768 and
  // 32767.5. They sit on both sides of where clipping begins.
  for (float X : {1.0f, -1.0f, float(-32767.5 / 32767.0), float(-32768.0 / 32767.0), float(32767.5 / 32767.0)}) {
    V.push_back(std::nextafter(X, 2.0f));
    V.push_back(std::nextafter(X, -2.0f));
  }
  return V;
}

std::vector<float> RandomValues(size_t Count) {
  // A fixed seed makes every run draw the same values, so a failure repeats.
  std::mt19937 Rng(20240315);
  std::uniform_real_distribution<float> Signal(-1.1f, 1.1f);
  std::uniform_int_distribution<uint32_t> AnyBits;
  std::vector<float> V(Count);
  // Every fourth value is a random bit pattern and may be any float, including NaN, infinity or a
  // denormal. The rest are signals slightly beyond ±1, so clipping is hit too.
  for (size_t I = 0; I < Count; ++I) V[I] = (I % 4 == 3) ? FromBits(AnyBits(Rng)) : Signal(Rng);
  return V;
}

// Converts Frames frames and compares every sample with the reference; the
// samples after the output must stay untouched.
void ExpectMatchesReference(const std::vector<float>& In, int InChannels, int Frames) {
  // At most two channels come out, taken from the start of each input frame. With 6 channels in,
  // frame F reads In[F*6] and In[F*6+1].
  const int OutChannels = std::min(InChannels, 2);
  const size_t Count = size_t(Frames) * size_t(OutChannels);
  // Eight guard samples after the output catch any write past Frames * OutChannels.
  std::vector<int16_t> Out(Count + 8, 0x5A5A);
  ConvertFloatToPcm16(In.data(), InChannels, Out.data(), OutChannels, Frames);
  for (int F = 0; F < Frames; ++F)
    for (int C = 0; C < OutChannels; ++C) {
      const float X = In[size_t(F) * InChannels + C];
      ASSERT_EQ(Out[size_t(F) * OutChannels + C], Reference(X))
          << "frame " << F << " channel " << C << " of " << InChannels << ": " << std::hexfloat << X;
    }
  for (size_t I = Count; I < Out.size(); ++I) ASSERT_EQ(Out[I], 0x5A5A) << "written past the output";
}

TEST(ConvertFloatToPcm16, MatchesScalarRule) {
  // The expected values come from Reference, which is half-to-even only in this mode.
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  std::vector<float> Pool = EdgeValues();
  const std::vector<float> Random = RandomValues(20000);
  Pool.insert(Pool.end(), Random.begin(), Random.end());

  for (int Channels : {1, 2, 6}) {
    // Shifting the pool moves every value through every lane of the vector code.
    for (size_t Shift : {0, 1, 2, 3, 5, 7}) {
      std::vector<float> In(Pool.begin() + long(Shift), Pool.end());
      // Frames is the whole number of frames the shifted pool holds; any partial frame at the end
      // is left out.
      int Frames = int(In.size() / size_t(Channels));
      // The frame count is forced odd, for example 10 becomes 9.
      if (Frames % 2 == 0) --Frames;
      ExpectMatchesReference(In, Channels, Frames);
    }
    // These are small and boundary counts from zero frames, where only the guards are checked, up
    // to around 480, which is 10 ms at 48 kHz; the pool holds far more than 481 * 6 values.
    for (int Frames : {0, 1, 2, 3, 4, 5, 7, 9, 15, 17, 479, 480, 481}) ExpectMatchesReference(Pool, Channels, Frames);
  }
}

TEST(ConvertFloatToPcm16, IgnoresTheThreadRoundingMode) {
  std::vector<float> In = EdgeValues();
  // The count is made odd, 2k+1. Stereo then takes k frames, 2k samples, which is every expected
  // value but the last, as the stereo check compares.
  In.resize(In.size() / 2 * 2 + 1);
  std::vector<int16_t> Expected(In.size());
  // The expected values are computed before any mode change, while rounding is still to nearest.
  for (size_t I = 0; I < In.size(); ++I) Expected[I] = Reference(In[I]);

  for (int Mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::vector<int16_t> Mono(In.size()), Stereo(In.size() - 1);
    ASSERT_EQ(std::fesetround(Mode), 0);
    ConvertFloatToPcm16(In.data(), 1, Mono.data(), 1, int(In.size()));
    ConvertFloatToPcm16(In.data(), 2, Stereo.data(), 2, int(In.size() / 2));
    // The mode is read before it is restored, and restored at once so the rest of this test and
    // later tests run under round-to-nearest.
    const int After = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(After, Mode) << "the caller's rounding mode must be left as it was";
    EXPECT_EQ(Mono, Expected) << "mode " << Mode;
    EXPECT_EQ(Stereo, std::vector<int16_t>(Expected.begin(), Expected.end() - 1)) << "mode " << Mode;
  }
}

// ---------------------------------------------------------------------------
// The stage

TEST_F(FloatStage, InputFormatGivesThePcmDerivative) {
  struct Case {
    uint16_t Channels;
    uint16_t OutChannels;
  };
  // Six input channels give a two-channel output, as the derivative rule keeps at most two.
  for (const Case& C : {Case{1, 1}, Case{2, 2}, Case{6, 2}}) {
    const WAVEFORMATEX In = FloatFormat(48000, C.Channels);
    ASSERT_TRUE(Stage.SetInFormat(&In));
    // The input record is kept byte for byte.
    EXPECT_EQ(Bytes(Stage.InFormat.get(), 18), Bytes(&In, 18));
    const WAVEFORMATEX Expected = Pcm16Derivative(In);
    // The output is a plain record with no tail, whatever the input was.
    ASSERT_EQ(WaveFormatSize(Stage.OutFormat.get()), 18);
    EXPECT_EQ(Bytes(Stage.OutFormat.get(), 18), Bytes(&Expected, 18));
    EXPECT_EQ(Stage.OutFormat->nChannels, C.OutChannels);
  }
  // An extensible input is kept whole; the output is still a plain record.
  WAVEFORMATEXTENSIBLE Ext{};
  Ext.Format = FloatFormat(48000, 2);
  Ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // cbSize 22 makes the record 18 + 22 = 40 bytes.
  Ext.Format.cbSize = 22;
  Ext.dwChannelMask = 3;
  Ext.SubFormat[0] = 3;
  ASSERT_TRUE(Stage.SetInFormat(&Ext.Format));
  // All 40 bytes are kept, the extensible tail included.
  EXPECT_EQ(Bytes(Stage.InFormat.get(), 40), Bytes(&Ext, 40));
  EXPECT_EQ(WaveFormatSize(Stage.OutFormat.get()), 18);
}

TEST_F(FloatStage, RefusedFormatsKeepTheOldOnes) {
  const WAVEFORMATEX Float = FloatFormat(48000, 2);
  ASSERT_TRUE(Stage.SetInFormat(&Float));
  const std::vector<uint8_t> In = Bytes(Stage.InFormat.get(), 18), Out = Bytes(Stage.OutFormat.get(), 18);
  // Next is connected only after the accepted format, so any Finish the sink sees would come from
  // the refused calls.
  Stage.Next = &Sink;

  WAVEFORMATEX Pcm16{};
  FillPcmFormat(48000, 2, 16, &Pcm16);
  WAVEFORMATEX Float64 = FloatFormat(48000, 2);
  Float64.wBitsPerSample = 64;
  const WAVEFORMATEX* Refused[] = {nullptr, &Pcm16, &Float64};
  for (const WAVEFORMATEX* Fmt : Refused) EXPECT_FALSE(Stage.SetInFormat(Fmt));
  // Neither output format offered is taken, whether PCM or float.
  EXPECT_FALSE(Stage.SetOutFormat(&Pcm16));
  EXPECT_FALSE(Stage.SetOutFormat(&Float));

  EXPECT_EQ(Bytes(Stage.InFormat.get(), 18), In);
  EXPECT_EQ(Bytes(Stage.OutFormat.get(), 18), Out);
  EXPECT_EQ(Sink.Finishes, 0) << "a refused format must not finish the chain";
}

TEST_F(FloatStage, NewInputFormatFinishesTheChainFirst) {
  Stage.Next = &Sink;
  const WAVEFORMATEX Float = FloatFormat(48000, 2);
  ASSERT_TRUE(Stage.SetInFormat(&Float));
  // The sink was connected before the format was set, so this single Finish comes from the format
  // change.
  EXPECT_EQ(Sink.Finishes, 1);
  EXPECT_TRUE(WasTraced("TBaseAudioConverter.Finish: TFloatToPcmConverter"));
}

TEST_F(FloatStage, WriteProtocol) {
  const float Frame[2] = {0.5f, -0.5f};
  // Before any format.
  EXPECT_FALSE(Stage.Write(Frame, 8));
  EXPECT_EQ(Stage.LastError, "TFloatToPcmConverter.Write: Format is not set");
  EXPECT_TRUE(WasTraced("TFloatToPcmConverter.Write: Format is not set"));

  const WAVEFORMATEX Float = FloatFormat(48000, 2);
  ASSERT_TRUE(Stage.SetInFormat(&Float));
  Stage.Next = &Sink;
  struct Case {
    const void* Data;
    int32_t Size;
    bool Result;
    const char* Text;
  };
  // A null pointer fails even with size 0. Size 0 with data succeeds but is traced. Seven bytes,
  // less than one 8-byte stereo float frame, succeed quietly.
  const Case Cases[] = {
      {nullptr, 8, false, "TFloatToPcmConverter.Write: Invalid params"},
      {nullptr, 0, false, "TFloatToPcmConverter.Write: Invalid params"},
      {Frame, -1, false, "TFloatToPcmConverter.Write: Invalid params"},
      {Frame, 0, true, "TFloatToPcmConverter.Write: DataSize = 0"},
      {Frame, 7, true, nullptr},  // less than one frame: nothing goes on
  };
  for (const Case& C : Cases) {
    // The trace and the error are cleared for each case, so each check sees only that case's
    // output.
    Traced.clear();
    Stage.LastError.clear();
    EXPECT_EQ(Stage.Write(C.Data, C.Size), C.Result) << C.Size;
    if (C.Text) {
      EXPECT_TRUE(WasTraced(C.Text)) << C.Text;
    }
    // A success must leave LastError empty, and a failure sets it to the traced text.
    EXPECT_EQ(Stage.LastError, C.Result ? "" : C.Text);
  }
  EXPECT_TRUE(Sink.Writes.empty());

  // 15 bytes: one frame, the partial second frame ignored.
  const float Two[4] = {0.5f, -0.5f, 1.0f, 1.0f};
  // 15 bytes hold one 8-byte frame and 7 more bytes; only the whole frame is converted.
  ASSERT_TRUE(Stage.Write(Two, 15));
  ASSERT_EQ(Sink.Writes.size(), 1u);
  // 0.5 × 32767 = 16383.5 rounds to the even 16384.
  EXPECT_EQ(Samples(Sink.Writes[0]), (std::vector<int16_t>{16384, -16384}));

  // A failing next stage must make this stage's Write fail too.
  Sink.Result = false;
  EXPECT_FALSE(Stage.Write(Two, 16));
  EXPECT_EQ(Stage.LastError, "TFloatToPcmConverter.Write: Next.Write error");
  EXPECT_TRUE(WasTraced("TFloatToPcmConverter.Write: Next.Write error"));
}

TEST_F(FloatStage, WithoutNextEverythingSucceeds) {
  const WAVEFORMATEX Float = FloatFormat(48000, 2);
  ASSERT_TRUE(Stage.SetInFormat(&Float));
  const float Frames[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  // With no Next set, Write still reports success.
  EXPECT_TRUE(Stage.Write(Frames, sizeof Frames));
  EXPECT_TRUE(Stage.Finish());
  EXPECT_TRUE(WasTraced("TBaseAudioConverter.Finish: TFloatToPcmConverter"));
}

TEST_F(FloatStage, KeepsTheFirstTwoChannelsOrTheOnlyOne) {
  // 6 * 37 + 1 floats are enough for the 37 six-channel frames the largest case copies.
  const std::vector<float> Pool = RandomValues(6 * 37 + 1);
  for (uint16_t Channels : {uint16_t(1), uint16_t(2), uint16_t(6)}) {
    Sink.Writes.clear();
    const WAVEFORMATEX Float = FloatFormat(48000, Channels);
    ASSERT_TRUE(Stage.SetInFormat(&Float));
    Stage.Next = &Sink;
    const int Frames = 37;
    // The engine's buffer need not be aligned for floats.
    std::vector<uint8_t> Raw(size_t(Frames) * Channels * 4 + 1);
    std::memcpy(Raw.data() + 1, Pool.data(), Raw.size() - 1);
    ASSERT_TRUE(Stage.Write(Raw.data() + 1, int32_t(Raw.size() - 1)));
    ASSERT_EQ(Sink.Writes.size(), 1u);

    // The expected output applies Reference to the first min(Channels, 2) values of each input
    // frame.
    const int OutChannels = std::min<int>(Channels, 2);
    std::vector<int16_t> Expected;
    for (int F = 0; F < Frames; ++F)
      for (int C = 0; C < OutChannels; ++C) Expected.push_back(Reference(Pool[size_t(F) * Channels + C]));
    EXPECT_EQ(Samples(Sink.Writes[0]), Expected) << Channels << " channels";
  }
}

TEST_F(FloatStage, FrameTooSmallForItsChannelsIsRefused) {
  // A float record whose block align cannot hold its channels would make the
  // stage read past the caller's buffer (or divide by zero).
  for (uint16_t BlockAlign : {uint16_t(0), uint16_t(4)}) {
    WAVEFORMATEX Bad = FloatFormat(48000, 2);
    Bad.nBlockAlign = BlockAlign;
    // SetInFormat accepts the record; it is Write that must refuse it.
    ASSERT_TRUE(Stage.SetInFormat(&Bad));
    Stage.Next = &Sink;
    const float Data[4] = {};
    EXPECT_FALSE(Stage.Write(Data, sizeof Data));
    EXPECT_EQ(Stage.LastError, "TFloatToPcmConverter.Write: Invalid format");
  }
  // Neither refused write passed anything on.
  EXPECT_TRUE(Sink.Writes.empty());
}

TEST(TraceHook, ReceivesTextsUntilCleared) {
  // Traced is shared with other tests, so it is cleared before use.
  Traced.clear();
  SetTraceHook(CollectTrace);
  Trace("one");
  SetTraceHook(nullptr);
  Trace("two");
  // Once the hook is reset to nullptr, later traces no longer reach the collection.
  EXPECT_EQ(Traced, std::vector<std::string>{"one"});
}

}  // namespace
