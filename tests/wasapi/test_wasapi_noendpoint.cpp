// The system without any audio endpoint (Wine with no sound server to talk
// to): the enumeration answers with empty lists, the device list stays
// empty, and the players' output lets the frames go at the real pace.
#include <gtest/gtest.h>

#include <thread>

#include "PlaybackOutput.h"
#include "UDeviceManager.h"
#include "WasapiTestSupport.h"

using namespace std::chrono_literals;

TEST(WasapiNoEndpoint, TheEnumerationIsEmptyAndTheDeviceListToo) {
  auto E = NewEnumerator();
  ASSERT_TRUE(E);
  for (EDataFlow Flow : {eCapture, eRender}) {
    std::shared_ptr<IMMDeviceCollection> C;
    ASSERT_EQ(E->EnumAudioEndpoints(Flow, DEVICE_STATE_ACTIVE, C), S_OK);
    uint32_t N = 99;
    ASSERT_EQ(C->GetCount(&N), S_OK);
    EXPECT_EQ(N, 0u);
    std::shared_ptr<IMMDevice> D;
    EXPECT_EQ(E->GetDefaultAudioEndpoint(Flow, eConsole, D), E_NOTFOUND);
    EXPECT_FALSE(D);
  }
  TDeviceManager Manager;
  ResetDeviceIds();
  EXPECT_TRUE(Manager.UpdateList());
  EXPECT_EQ(Manager.Count(), 0);
  EXPECT_FALSE(Manager.UpdateList());
}

// Two seconds written as fast as the output takes them: the output takes
// them at the real pace (a little ahead of it), and all of them are heard
// once that much time has passed.
TEST(WasapiNoEndpoint, PlaybackRunsItsCourseAtTheRealPace) {
  auto Out = MakePlaybackOutput();
  ASSERT_TRUE(Out);
  const uint64_t Total = 2 * PlaybackRate;
  std::vector<int16_t> Block;
  uint64_t Written = 0, Heard = 0;
  bool WentBack = false, Passed = false;
  const auto T0 = std::chrono::steady_clock::now();
  double Behind = 0;  // the most the writer got ahead of the clock, in seconds
  while (Written < Total) {
    const size_t N = std::min<uint64_t>(Out->Room(), Total - Written);
    if (N == 0) {
      Out->Wait(10ms);
    } else {
      Block.assign(N * PlaybackChannels, 1000);
      Out->Write(Block.data(), N);
      Written += N;
    }
    const uint64_t H = Out->Heard();
    WentBack = WentBack || H < Heard;
    Passed = Passed || H > Written;
    Heard = H;
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    Behind = std::max(Behind, double(Written) / PlaybackRate - Elapsed);
  }
  EXPECT_LT(Behind, 0.25) << "the output took frames far ahead of the time";
  while (Heard < Written && std::chrono::steady_clock::now() - T0 < 5s) {
    Out->Wait(10ms);
    const uint64_t H = Out->Heard();
    WentBack = WentBack || H < Heard;
    Heard = H;
  }
  const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  EXPECT_EQ(Heard, Written);
  EXPECT_GE(Elapsed, 2.0 - 0.25) << "heard before their time had passed";
  EXPECT_FALSE(WentBack);
  EXPECT_FALSE(Passed);
}
