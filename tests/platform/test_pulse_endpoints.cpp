// Endpoints of the sound server through the default back end: enumeration,
// names, defaults, mix formats, volume and mute, hot-plug, and a server that
// is missing and then appears.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <regex>

#include "PulseEndpoints.h"
#include "PulseServer.h"
#include "PulseTestHelpers.h"
#include "TempDir.h"

namespace {

class PulseEndpoints : public ::testing::Test {
protected:
  TPulseServer Server;
  TPulseServer::TToneSource Mic48, Mic44;
  std::shared_ptr<IMMDeviceEnumerator> Enumerator;

  void SetUp() override {
    SetAudioSystem(nullptr);
    Server.UseForThisProcess();
    Mic48 = Server.AddToneSource("mic48", 48000, 2, 440, "Mic 48", "Test Card");
    Mic44 = Server.AddToneSource("mic44", 44100, 1, 660, "Микрофон 44");
    ASSERT_EQ(CoCreateInstance(CLSCTX_INPROC_SERVER, Enumerator), S_OK);
    ASSERT_TRUE(Enumerator);
    ASSERT_TRUE(Server.Sync());
  }

  std::shared_ptr<IMMDevice> Default(EDataFlow Flow, HRESULT* Hr = nullptr) {
    std::shared_ptr<IMMDevice> D;
    HRESULT R = Enumerator->GetDefaultAudioEndpoint(Flow, eConsole, D);
    if (Hr) *Hr = R;
    return D;
  }

  std::shared_ptr<IAudioEndpointVolume> Volume(IMMDevice& D) {
    std::shared_ptr<IAudioEndpointVolume> V;
    EXPECT_EQ(D.Activate(CLSCTX_INPROC_SERVER, V), S_OK);
    return V;
  }

  // Every channel's raw volume as pactl reports it ("front-left: 16384 / 25% ...").
  std::vector<long> PactlVolumes(const std::string& Command, const std::string& Name) {
    std::string Out = Server.Pactl({Command, Name});
    std::vector<long> Values;
    std::regex Re(R"(:\s*(\d+)\s*/)");
    for (std::sregex_iterator It(Out.begin(), Out.end(), Re), End; It != End; ++It) Values.push_back(std::stol((*It)[1]));
    return Values;
  }
};

TEST_F(PulseEndpoints, CaptureEndpointsAreTheSourcesWithoutMonitorsNamedAsTheServerNamesThem) {
  std::vector<std::wstring> Expected = {L"mic48", L"mic44"};
  EXPECT_EQ(EndpointIds(*Enumerator, eCapture, DEVICE_STATE_ACTIVE), Expected);
  EXPECT_EQ(EndpointIds(*Enumerator, eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED), Expected);
  EXPECT_TRUE(EndpointIds(*Enumerator, eCapture, DEVICE_STATE_UNPLUGGED).empty());

  struct {
    std::wstring Id, DeviceDesc, FriendlyName;
  } Cases[] = {{L"mic48", L"Mic 48", L"Test Card"},  // the card's product name
               {L"mic44", L"Микрофон 44", L"Микрофон 44"}};  // no card: the description
  for (const auto& K : Cases) {
    auto D = EndpointById(*Enumerator, K.Id);
    ASSERT_TRUE(D);
    uint32_t State = 0;
    ASSERT_EQ(D->GetState(&State), S_OK);
    EXPECT_EQ(State, DEVICE_STATE_ACTIVE);
    EXPECT_EQ(Property(*D, PKEY_Device_DeviceDesc), K.DeviceDesc);
    EXPECT_EQ(Property(*D, PKEY_DeviceInterface_FriendlyName), K.FriendlyName);
  }

  auto Out = Default(eRender);
  ASSERT_TRUE(Out);
  std::wstring Id;
  Out->GetId(Id);
  EXPECT_EQ(Id, L"vocatra_out");
  EXPECT_EQ(Property(*Out, PKEY_Device_DeviceDesc), L"Test Output");
}

TEST_F(PulseEndpoints, DefaultCaptureEndpointIsTheServerDefaultUnlessItIsAMonitor) {
  std::wstring Id;
  Server.SetDefaultSource("mic44");
  ASSERT_TRUE(Server.Sync());
  auto D = Default(eCapture);
  ASSERT_TRUE(D);
  D->GetId(Id);
  EXPECT_EQ(Id, L"mic44");

  Server.SetDefaultSource("vocatra_out.monitor");
  ASSERT_TRUE(Server.Sync());
  HRESULT Hr = S_OK;
  EXPECT_FALSE(Default(eCapture, &Hr));
  EXPECT_TRUE(FAILED(Hr));
}

TEST_F(PulseEndpoints, HotPlugChangesTheEnumeration) {
  auto Plugged = Server.AddToneSource("usb_mic", 48000, 1, 300, "USB Mic");
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(EndpointIds(*Enumerator, eCapture, 3), (std::vector<std::wstring>{L"mic48", L"mic44", L"usb_mic"}));
  Server.RemoveToneSource(Plugged);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(EndpointIds(*Enumerator, eCapture, 3), (std::vector<std::wstring>{L"mic48", L"mic44"}));
}

TEST_F(PulseEndpoints, MixFormatIsExtensibleFloatAtTheEndpointsOwnRateAndChannels) {
  static const uint8_t FloatGuid[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  struct {
    std::shared_ptr<IMMDevice> Device;
    uint32_t Rate, Channels, Mask;
  } Cases[] = {{EndpointById(*Enumerator, L"mic48"), 48000, 2, 0x3},
               {EndpointById(*Enumerator, L"mic44"), 44100, 1, 0x4},
               {Default(eRender), 48000, 2, 0x3}};
  for (const auto& K : Cases) {
    ASSERT_TRUE(K.Device);
    std::shared_ptr<IAudioClient> C;
    ASSERT_EQ(K.Device->Activate(CLSCTX_ALL, C), S_OK);
    TMixFormatHolder F;
    ASSERT_EQ(C->GetMixFormat(&F.F), S_OK);
    const auto& X = *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(F.F);
    EXPECT_EQ(X.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(X.Format.nChannels, K.Channels);
    EXPECT_EQ(X.Format.nSamplesPerSec, K.Rate);
    EXPECT_EQ(X.Format.wBitsPerSample, 32);
    EXPECT_EQ(X.Format.nBlockAlign, 4 * K.Channels);
    EXPECT_EQ(X.Format.nAvgBytesPerSec, 4 * K.Channels * K.Rate);
    EXPECT_EQ(X.Format.cbSize, 22);
    EXPECT_EQ(X.wValidBitsPerSample, 32);
    EXPECT_EQ(X.dwChannelMask, K.Mask);
    EXPECT_EQ(std::memcmp(X.SubFormat, FloatGuid, 16), 0);
  }
}

TEST_F(PulseEndpoints, VolumeAndMuteRoundTripWithTheServer) {
  auto Mic = EndpointById(*Enumerator, L"mic48");
  ASSERT_TRUE(Mic);
  auto V = Volume(*Mic);
  ASSERT_TRUE(V);

  // A level channel volume is set as it is; pactl sees the same.
  ASSERT_EQ(V->SetMasterVolumeLevelScalar(0.25f, nullptr), S_OK);
  float Level = -1;
  ASSERT_EQ(V->GetMasterVolumeLevelScalar(&Level), S_OK);  // at once, before the server has answered
  EXPECT_FLOAT_EQ(Level, 0.25f);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(PactlVolumes("get-source-volume", "mic48"), (std::vector<long>{16384, 16384}));
  // Out of range changes nothing.
  for (float Bad : {-0.01f, 1.01f}) EXPECT_EQ(V->SetMasterVolumeLevelScalar(Bad, nullptr), E_INVALIDARG);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(PactlVolumes("get-source-volume", "mic48"), (std::vector<long>{16384, 16384}));

  Server.Pactl({"set-source-mute", "mic48", "1"});
  ASSERT_TRUE(Server.Sync());
  bool Muted = false;
  ASSERT_EQ(V->GetMute(&Muted), S_OK);
  EXPECT_TRUE(Muted);
  ASSERT_EQ(V->SetMute(false, nullptr), S_OK);
  ASSERT_EQ(V->GetMute(&Muted), S_OK);
  EXPECT_FALSE(Muted);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(Server.Pactl({"get-source-mute", "mic48"}), "Mute: no");

  // The render endpoint's volume and mute are the sink's.
  auto Out = Default(eRender);
  ASSERT_TRUE(Out);
  auto OV = Volume(*Out);
  ASSERT_EQ(OV->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK);
  ASSERT_EQ(OV->SetMute(true, nullptr), S_OK);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(PactlVolumes("get-sink-volume", "vocatra_out"), (std::vector<long>{32768, 32768}));
  EXPECT_EQ(Server.Pactl({"get-sink-mute", "vocatra_out"}), "Mute: yes");
  EXPECT_EQ(Server.Pactl({"get-source-mute", "vocatra_out.monitor"}), "Mute: no");

  // An endpoint that went away answers with a failure.
  Server.RemoveToneSource(Mic48);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(V->GetMasterVolumeLevelScalar(&Level), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(V->SetMute(false, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
}

// A balance set in the system mixer, or a boost above 100 %, survives the
// program: the volume reads as the loudest channel, and setting it scales
// all channels together. Reading never writes.
TEST_F(PulseEndpoints, VolumeIsTheLoudestChannelAndSettingItKeepsTheBalance) {
  auto V = Volume(*EndpointById(*Enumerator, L"mic48"));
  ASSERT_TRUE(V);
  float Level = -1;
  Server.Pactl({"set-source-volume", "mic48", "100%", "50%"});
  ASSERT_TRUE(Server.Sync());
  ASSERT_EQ(V->GetMasterVolumeLevelScalar(&Level), S_OK);
  EXPECT_FLOAT_EQ(Level, 1.0f);
  ASSERT_EQ(V->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(PactlVolumes("get-source-volume", "mic48"), (std::vector<long>{32768, 16384}));
  ASSERT_EQ(V->GetMasterVolumeLevelScalar(&Level), S_OK);
  EXPECT_FLOAT_EQ(Level, 0.5f);

  Server.Pactl({"set-source-volume", "mic48", "150%"});
  ASSERT_TRUE(Server.Sync());
  ASSERT_EQ(V->GetMasterVolumeLevelScalar(&Level), S_OK);
  EXPECT_FLOAT_EQ(Level, 1.0f);
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(PactlVolumes("get-source-volume", "mic48"), (std::vector<long>{98304, 98304}));
}

// A server that stops answering (SIGSTOP) while we are connected holds up no
// enumeration and no volume call: they are answered from what the server
// said last, and writes are sent without waiting for the answer.
TEST_F(PulseEndpoints, AStoppedServerHoldsUpNoEnumerationOrVolumeCall) {
  auto V = Volume(*EndpointById(*Enumerator, L"mic48"));
  ASSERT_TRUE(V);
  std::shared_ptr<IMMDeviceEnumerator> E;
  std::vector<std::wstring> Ids;
  std::shared_ptr<IMMDevice> Out;
  float Level = -1;
  bool Muted = true;
  HRESULT Created = E_FAIL, Set = E_FAIL, Read = E_FAIL, Unmuted = E_FAIL, MuteRead = E_FAIL;
  TPulseServer::TStall Stall(Server);
  EXPECT_TRUE(Stall.Returns([&] {
    Created = CoCreateInstance(CLSCTX_INPROC_SERVER, E);
    if (E) {
      Ids = EndpointIds(*E, eCapture, DEVICE_STATE_ACTIVE);
      E->GetDefaultAudioEndpoint(eRender, eConsole, Out);
    }
    Set = V->SetMasterVolumeLevelScalar(0.5f, nullptr);
    Read = V->GetMasterVolumeLevelScalar(&Level);
    Unmuted = V->SetMute(false, nullptr);
    MuteRead = V->GetMute(&Muted);
  })) << "a call waited for the stopped server";
  EXPECT_EQ(Created, S_OK);
  EXPECT_EQ(Ids, (std::vector<std::wstring>{L"mic48", L"mic44"}));
  EXPECT_TRUE(Out);
  EXPECT_EQ(Set, S_OK);
  EXPECT_EQ(Read, S_OK);
  EXPECT_FLOAT_EQ(Level, 0.5f);
  EXPECT_EQ(Unmuted, S_OK);
  EXPECT_EQ(MuteRead, S_OK);
  EXPECT_FALSE(Muted);

  // The writes reach the server once it goes on.
  Stall.Resume();
  ASSERT_TRUE(Server.Sync());
  EXPECT_EQ(PactlVolumes("get-source-volume", "mic48"), (std::vector<long>{32768, 32768}));
}

// Port states and card names that the test server cannot produce: the
// description of a source as the server reports it.
TEST(PulseDescribe, PortsCardsAndMonitorsMapToStateAndNames) {
  struct TCase {
    const char* What;
    bool HasPort;
    int Available;
    const char* Product;
    const char* AlsaCard;
    uint32_t MonitorOf;
    uint32_t State;
    const char* DeviceDesc;
    const char* FriendlyName;
  } Cases[] = {
      {"headset unplugged", true, PA_PORT_AVAILABLE_NO, nullptr, "HDA Intel PCH", PA_INVALID_INDEX,
       DEVICE_STATE_UNPLUGGED, "Microphone", "HDA Intel PCH"},
      {"plugged, product known", true, PA_PORT_AVAILABLE_YES, "USB Audio", "Generic", PA_INVALID_INDEX,
       DEVICE_STATE_ACTIVE, "Microphone", "USB Audio"},
      {"jack state unknown", true, PA_PORT_AVAILABLE_UNKNOWN, nullptr, nullptr, PA_INVALID_INDEX, DEVICE_STATE_ACTIVE,
       "Microphone", "Built-in Audio Analog Stereo"},
      {"no port, no card", false, 0, nullptr, nullptr, PA_INVALID_INDEX, DEVICE_STATE_ACTIVE,
       "Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"},
      {"monitor", false, 0, nullptr, nullptr, 0, DEVICE_STATE_ACTIVE, "Built-in Audio Analog Stereo",
       "Built-in Audio Analog Stereo"},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.What);
    pa_source_port_info Port{};
    Port.name = const_cast<char*>("analog-input-mic");
    Port.description = const_cast<char*>("Microphone");
    Port.available = K.Available;
    pa_source_info Info{};
    Info.name = "alsa_input.pci";
    Info.description = "Built-in Audio Analog Stereo";
    Info.monitor_of_sink = K.MonitorOf;
    Info.active_port = K.HasPort ? &Port : nullptr;
    Info.sample_spec = {PA_SAMPLE_S16LE, 44100, 2};
    pa_channel_map_init_stereo(&Info.channel_map);
    pa_proplist* Props = pa_proplist_new();
    if (K.Product) pa_proplist_sets(Props, PA_PROP_DEVICE_PRODUCT_NAME, K.Product);
    if (K.AlsaCard) pa_proplist_sets(Props, "alsa.card_name", K.AlsaCard);
    Info.proplist = Props;
    TPulseEndpointInfo E = DescribeSource(Info);
    pa_proplist_free(Props);
    EXPECT_EQ(E.Name, "alsa_input.pci");
    EXPECT_EQ(E.State, K.State);
    EXPECT_EQ(E.DeviceDesc, K.DeviceDesc);
    EXPECT_EQ(E.FriendlyName, K.FriendlyName);
    EXPECT_EQ(E.Monitor, K.MonitorOf != PA_INVALID_INDEX);
    EXPECT_FALSE(E.Render);
  }
}

// No server: the enumerator cannot be created, at once (no autospawn, no
// waiting for a deadline); a server that appears later is found by the next
// attempt over the same process-wide connection.
TEST(PulseNoServer, EnumeratorFailsThenWorksOnceTheServerRuns) {
  SetAudioSystem(nullptr);
  TTempDir Dir;
  const char* Old = std::getenv("PULSE_SERVER");
  std::string Saved = Old ? Old : "";
  setenv("PULSE_SERVER", ("unix:" + Dir / "no-socket").c_str(), 1);
  std::shared_ptr<IMMDeviceEnumerator> E;
  auto T0 = std::chrono::steady_clock::now();
  HRESULT Hr = CoCreateInstance(CLSCTX_INPROC_SERVER, E);
  double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
  EXPECT_TRUE(FAILED(Hr));
  EXPECT_FALSE(E);
  EXPECT_LT(Seconds, 4.0) << "the attempt waited for its deadline instead of failing";
  if (Old)
    setenv("PULSE_SERVER", Saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");

  TPulseServer Server;
  Server.UseForThisProcess();
  // Nobody waits inside the enumerator; a caller that may wait says so.
  ASSERT_TRUE(GetAudioSystem()->WaitReady(std::chrono::seconds(5)));
  ASSERT_EQ(CoCreateInstance(CLSCTX_INPROC_SERVER, E), S_OK);
  ASSERT_TRUE(E);
  std::shared_ptr<IMMDevice> Out;
  ASSERT_EQ(E->GetDefaultAudioEndpoint(eRender, eConsole, Out), S_OK);
  std::wstring Id;
  Out->GetId(Id);
  EXPECT_EQ(Id, L"vocatra_out");

  // ... and gone again: the enumerator already handed out fails too.
  Server.Stop();
  std::shared_ptr<IMMDeviceCollection> C;
  for (int I = 0; I < 100 && SUCCEEDED(E->EnumAudioEndpoints(eCapture, 1, C)); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the hang-up arrives asynchronously
  EXPECT_TRUE(FAILED(E->EnumAudioEndpoints(eCapture, 1, C)));
  EXPECT_FALSE(C);
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSCTX_INPROC_SERVER, E)));
}

// Threads that reach for a fresh server at the same moment (the previous
// test's server is gone, so they all reconnect) end up on one connection.
TEST(PulseConnection, ThreadsConnectingAtOnceShareOneConnection) {
  SetAudioSystem(nullptr);
  TPulseServer Server;
  Server.UseForThisProcess();
  Server.AddToneSource("mic", 48000, 2, 440, "Mic");
  ASSERT_TRUE(Server.Sync());
  std::vector<std::future<HRESULT>> Threads;
  for (int I = 0; I < 8; ++I)
    Threads.push_back(std::async(std::launch::async, [] {
      std::shared_ptr<IMMDeviceEnumerator> E;
      HRESULT Hr = CoCreateInstance(CLSCTX_INPROC_SERVER, E);
      if (Hr != S_OK) return Hr;
      auto D = EndpointById(*E, L"mic");
      if (!D) return E_NOTFOUND;
      TCapture C = CaptureEndpoint(D, false, 0.2);
      return C.SetupResult;
    }));
  for (auto& T : Threads) EXPECT_EQ(T.get(), S_OK);
  std::string Clients = Server.Pactl({"list", "clients"});
  size_t Ours = 0;
  for (size_t At = 0; (At = Clients.find("application.name = \"Kelto Vocatra\"", At)) != std::string::npos; ++At) ++Ours;
  EXPECT_EQ(Ours, 1u) << Clients;
}

}  // namespace
