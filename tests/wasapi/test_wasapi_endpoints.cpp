// The system's endpoints through our interfaces, under Wine against the
// private sound server of with-pulse-server: what the enumeration lists,
// names, formats, defaults, the endpoint volume, and the devices made of them.
#include <gtest/gtest.h>

#include <algorithm>

#include "UDevice.h"
#include "UDeviceManager.h"
#include "WasapiCom.h"
#include "WasapiTestSupport.h"

namespace {

struct TWant {
  std::wstring Name;
  EDataFlow Flow;
  uint32_t Rate, Channels;
};

// Every sink of the server as an output, and its monitor as an input.
std::vector<TWant> ServerEndpoints() {
  std::vector<TWant> Want = {{ServerOutput(), eRender, 48000, 2}, {L"Monitor of " + ServerOutput(), eCapture, 48000, 2}};
  for (const auto& T : ServerTones()) {
    Want.push_back({T.Description, eRender, T.Rate, T.Channels});
    Want.push_back({T.Monitor(), eCapture, T.Rate, T.Channels});
  }
  return Want;
}

std::vector<std::wstring> Ids(EDataFlow Flow) {
  std::vector<std::wstring> List;
  auto E = NewEnumerator();
  std::shared_ptr<IMMDeviceCollection> C;
  if (!E || E->EnumAudioEndpoints(Flow, DEVICE_STATE_ACTIVE, C) != S_OK) return List;
  uint32_t N = 0;
  C->GetCount(&N);
  for (uint32_t I = 0; I < N; ++I) {
    std::shared_ptr<IMMDevice> D;
    C->Item(I, D);
    List.push_back(IdOf(*D));
  }
  return List;
}

bool Contains(const std::vector<std::wstring>& List, const std::wstring& Id) {
  return std::find(List.begin(), List.end(), Id) != List.end();
}

}  // namespace

TEST(WasapiEndpoints, ListsEveryEndpointOfTheServerByNameWithItsMixFormat) {
  REQUIRE_SERVER();
  const auto Capture = Ids(eCapture), Render = Ids(eRender);
  for (const auto& W : ServerEndpoints()) {
    SCOPED_TRACE(WideToUtf8(W.Name));
    auto Found = EndpointsNamed(W.Name, W.Flow);
    ASSERT_EQ(Found.size(), 1u);
    IMMDevice& D = *Found[0];
    const std::wstring Id = IdOf(D);
    // Listed under its own flow only, under the same ID every time.
    EXPECT_TRUE(Contains(W.Flow == eCapture ? Capture : Render, Id));
    EXPECT_FALSE(Contains(W.Flow == eCapture ? Render : Capture, Id));
    EXPECT_FALSE(Property(D, PKEY_DeviceInterface_FriendlyName).empty());
    uint32_t State = 0;
    EXPECT_EQ(D.GetState(&State), S_OK);
    EXPECT_EQ(State, DEVICE_STATE_ACTIVE);

    std::shared_ptr<IAudioClient> Client;
    ASSERT_EQ(D.Activate(CLSCTX_ALL, Client), S_OK);
    TMixFormatHolder F;
    ASSERT_EQ(Client->GetMixFormat(&F.F), S_OK);
    ASSERT_TRUE(F.F);
    EXPECT_EQ(F.F->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    ASSERT_EQ(F.F->cbSize, 22);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(F.F)->SubFormat, FloatSubFormat, 16), 0);
    EXPECT_EQ(F.F->wBitsPerSample, 32);
    EXPECT_EQ(F.F->nSamplesPerSec, W.Rate);
    EXPECT_EQ(F.F->nChannels, W.Channels);
    EXPECT_EQ(F.F->nBlockAlign, 4 * W.Channels);
    EXPECT_EQ(F.F->nAvgBytesPerSec, 4 * W.Channels * W.Rate);
  }
}

TEST(WasapiEndpoints, DefaultEndpointsAreListedOnesAndTheEnumeratorWatchesForChanges) {
  REQUIRE_SERVER();
  auto E = NewEnumerator();
  ASSERT_TRUE(E);
  const struct {
    EDataFlow Flow;
    const char* Name;
  } Cases[] = {{eCapture, "capture"}, {eRender, "render"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::shared_ptr<IMMDevice> D;
    ASSERT_EQ(E->GetDefaultAudioEndpoint(C.Flow, eConsole, D), S_OK);
    ASSERT_TRUE(D);
    EXPECT_TRUE(Contains(Ids(C.Flow), IdOf(*D)));
  }
  // The system's notifications are registered, and nothing has changed.
  wasapi::TWatch Watch{wasapi::TWatch::TCallbacks{}};
  EXPECT_TRUE(Watch.Registered());
  const uint64_t Generation = GetAudioSystem()->Generation();
  EXPECT_GE(Generation, 1u);
  EXPECT_EQ(GetAudioSystem()->Generation(), Generation);
}

// The endpoint volume passes on what the system answers: a level set is
// read back, through another volume object of the endpoint too. Wine's
// endpoint volume is a stub (every level refused as not implemented, 1.0
// read back, mute forgotten): there the test holds it to that, so that a
// Wine that implements it shows here.
TEST(WasapiEndpoints, VolumeAndMuteAreTheEndpointsOwn) {
  REQUIRE_SERVER();
  auto D = EndpointNamed(ServerTones()[0].Monitor(), eCapture);
  ASSERT_TRUE(D);
  std::shared_ptr<IAudioEndpointVolume> A, B;
  ASSERT_EQ(D->Activate(CLSCTX_INPROC_SERVER, A), S_OK);
  ASSERT_EQ(D->Activate(CLSCTX_INPROC_SERVER, B), S_OK);
  for (float Bad : {-0.01f, 1.01f, NAN}) EXPECT_EQ(A->SetMasterVolumeLevelScalar(Bad, nullptr), E_INVALIDARG) << Bad;
  float Level = -1;
  ASSERT_EQ(A->GetMasterVolumeLevelScalar(&Level), S_OK);
  EXPECT_GE(Level, 0.0f);
  EXPECT_LE(Level, 1.0f);

  const HRESULT Set = A->SetMasterVolumeLevelScalar(0.25f, nullptr);
  const HRESULT Muted = A->SetMute(true, nullptr);
  float Read = -1;
  bool Mute = false;
  ASSERT_EQ(B->GetMasterVolumeLevelScalar(&Read), S_OK);
  ASSERT_EQ(B->GetMute(&Mute), S_OK);
  if (RunningUnderWine()) {
    EXPECT_EQ(Set, E_NOTIMPL);
    EXPECT_EQ(Read, 1.0f);
    EXPECT_FALSE(Mute);
  } else {
    EXPECT_EQ(Set, S_OK);
    EXPECT_EQ(Muted, S_OK);
    EXPECT_NEAR(Read, 0.25f, 0.01f);
    EXPECT_TRUE(Mute);
    // A device unmutes as it starts recording, and its slider sets the level.
    TDevice Device(D, false);
    EXPECT_TRUE(Device.SetVolume(0.5f));
    EXPECT_NEAR(Device.GetVolume(), 0.5f, 0.01f);
    Device.StartRecording("");
    Device.StopRecording();
    ASSERT_EQ(B->GetMute(&Mute), S_OK);
    EXPECT_FALSE(Mute);
    A->SetMasterVolumeLevelScalar(Level, nullptr);
  }
}

// The device list: every capture endpoint with its names, then the default
// output for loopback.
TEST(WasapiEndpoints, TheDeviceListHoldsTheEndpointsWithTheirNames) {
  REQUIRE_SERVER();
  TDeviceManager Manager;
  ResetDeviceIds();
  ASSERT_TRUE(Manager.UpdateList());
  const auto Capture = Ids(eCapture);
  ASSERT_EQ(Manager.Count(), static_cast<int>(Capture.size()) + 1);
  std::vector<std::string> Names;
  for (int I = 0; I + 1 < Manager.Count(); ++I) {
    TDevice& D = *Manager.Devices(I);
    EXPECT_EQ(Utf8ToWide(D.GetID()), Capture[size_t(I)]);
    EXPECT_FALSE(D.GetDescription().empty());
    Names.push_back(D.GetName());
  }
  for (const auto& T : ServerTones())
    EXPECT_NE(std::find(Names.begin(), Names.end(), WideToUtf8(T.Monitor())), Names.end()) << WideToUtf8(T.Monitor());
  auto E = NewEnumerator();
  std::shared_ptr<IMMDevice> Render;
  ASSERT_EQ(E->GetDefaultAudioEndpoint(eRender, eConsole, Render), S_OK);
  EXPECT_EQ(Manager.Devices(Manager.Count() - 1)->GetID(), WideToUtf8(IdOf(*Render)));
}
