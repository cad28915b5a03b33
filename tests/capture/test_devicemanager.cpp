// TDeviceManager and its unit routines on the simulated back end.
#include <gtest/gtest.h>

#include "CaptureTestUtil.h"
#include "UDeviceManager.h"
#include "ULog.h"
#include "UTagged.h"

namespace {

using TNames = std::vector<std::string>;

// A machine with two active microphones, a disabled line input and speakers.
class DeviceManager : public ::testing::Test {
protected:
  void SetUp() override {
    ResetDeviceIds();
    Sim->AddEndpoint(SimEndpoint(L"mic-a", eCapture, 48000, 2, L"Microphone"));
    Sim->AddEndpoint(SimEndpoint(L"mic-b", eCapture, 44100, 1, L"Headset Microphone"));
    auto Line = SimEndpoint(L"line", eCapture);
    Line.State = DEVICE_STATE_DISABLED;
    Sim->AddEndpoint(Line);
    Sim->AddEndpoint(SimEndpoint(L"spk", eRender, 48000, 2, L"Speakers"));
    Sim->SetDefault(eCapture, L"mic-b");
    Sim->SetDefault(eRender, L"spk");
  }
  void TearDown() override { ResetDeviceIds(); }

  TNames Ids() const {
    TNames R;
    for (int I = 0; I < M.Count(); ++I) R.push_back(M.Devices(I)->GetID());
    return R;
  }
  std::vector<int> TickedRows() const {
    std::vector<int> R;
    for (int I = 0; I < M.Count(); ++I)
      if (M.Checked(I)) R.push_back(I);
    return R;
  }
  std::string LogText() const { return ReadFileText(Log().FileName()); }

  TSimInstalled Sim;
  TDeviceManager M;
};

}  // namespace

TEST_F(DeviceManager, FirstUpdateBuildsThenNothingChanges) {
  EXPECT_EQ(DeviceIds(), TNames{"deviceEnumerator is nil"});
  EXPECT_EQ(M.Count(), 0);
  EXPECT_EQ(M.DefaultIndex(), -1);
  ASSERT_TRUE(M.UpdateList());
  EXPECT_EQ(Ids(), (TNames{"mic-a", "mic-b", "spk"}));
  EXPECT_EQ(DeviceIds(), (TNames{"mic-a", "mic-b", "line"}));
  EXPECT_FALSE(M.Devices(0)->RecThread().Loopback());
  EXPECT_TRUE(M.Devices(2)->RecThread().Loopback());
  EXPECT_EQ(M.DefaultIndex(), 1);

  TDevice* First = M.Devices(0);
  EXPECT_FALSE(M.UpdateList());
  EXPECT_EQ(M.Devices(0), First);
  EXPECT_FALSE(First->RecThread().Finished());
}

TEST_F(DeviceManager, RebuildFollowsTheCaptureEndpointsOnly) {
  ASSERT_TRUE(M.UpdateList());
  struct {
    const char* Change;
    std::function<void()> Apply;
    bool Rebuilds;
    TNames List;
  } Steps[] = {
      {"line enabled", [&] { Sim->SetState(L"line", DEVICE_STATE_ACTIVE); }, false, {"mic-a", "mic-b", "spk"}},
      {"line disabled again", [&] { Sim->SetState(L"line", DEVICE_STATE_DISABLED); }, false, {"mic-a", "mic-b", "spk"}},
      {"new default render endpoint",
       [&] {
         Sim->AddEndpoint(SimEndpoint(L"hdmi", eRender));
         Sim->SetDefault(eRender, L"hdmi");
       },
       false,
       {"mic-a", "mic-b", "spk"}},
      {"mic-a unplugged", [&] { Sim->SetState(L"mic-a", DEVICE_STATE_UNPLUGGED); }, true, {"mic-b", "hdmi"}},
      {"usb mic plugged in", [&] { Sim->AddEndpoint(SimEndpoint(L"usb")); }, true, {"mic-b", "usb", "hdmi"}},
      {"usb mic removed", [&] { Sim->RemoveEndpoint(L"usb"); }, true, {"mic-b", "hdmi"}},
      {"line enabled after a rebuild", [&] { Sim->SetState(L"line", DEVICE_STATE_ACTIVE); }, false, {"mic-b", "hdmi"}},
  };
  for (auto& S : Steps) {
    SCOPED_TRACE(S.Change);
    S.Apply();
    EXPECT_EQ(M.UpdateList(), S.Rebuilds);
    EXPECT_EQ(Ids(), S.List);
  }
  // The line input, enabled without a rebuild, is listed at the next one.
  Sim->SetState(L"mic-a", DEVICE_STATE_ACTIVE);
  EXPECT_TRUE(M.UpdateList());
  EXPECT_EQ(Ids(), (TNames{"mic-a", "mic-b", "line", "hdmi"}));
}

TEST_F(DeviceManager, DefaultIndexRules) {
  ASSERT_TRUE(M.UpdateList());
  EXPECT_EQ(M.DefaultIndex(), 1);
  // Once set it stays, whatever the later rebuilds find.
  Sim->SetDefault(eCapture, L"mic-a");
  Sim->AddEndpoint(SimEndpoint(L"usb"));
  ASSERT_TRUE(M.UpdateList());
  EXPECT_EQ(M.DefaultIndex(), 1);

  // No default capture endpoint but a list: 0.
  ResetDeviceIds();
  Sim->SetDefault(eCapture, L"");
  TDeviceManager NoDefault;
  ASSERT_TRUE(NoDefault.UpdateList());
  EXPECT_EQ(NoDefault.DefaultIndex(), 0);

  // An empty list: -1, and the next rebuild that finds devices looks again.
  ResetDeviceIds();
  for (const wchar_t* Id : {L"mic-a", L"mic-b", L"line", L"usb", L"spk", L"hdmi"}) Sim->RemoveEndpoint(Id);
  TDeviceManager Empty;
  ASSERT_TRUE(Empty.UpdateList());
  EXPECT_EQ(Empty.Count(), 0);
  EXPECT_EQ(Empty.DefaultIndex(), -1);
  Sim->AddEndpoint(SimEndpoint(L"x"));
  Sim->AddEndpoint(SimEndpoint(L"y"));
  Sim->SetDefault(eCapture, L"y");
  ASSERT_TRUE(Empty.UpdateList());
  EXPECT_EQ(Empty.DefaultIndex(), 1);
}

// A tick belongs to its endpoint, whatever position the endpoint takes in a
// rebuilt list: a microphone plugged in above a ticked row does not take over
// its tick, and a new endpoint comes unticked. Only ticking and unticking
// change the ticked set: an endpoint that goes (unplugged, or missing from a
// list that an outage of the server emptied or that the server has not
// filled yet, as PipeWire publishes its devices after its socket is up) comes
// back ticked, and saved ticks of endpoints not listed yet wait the same way.
TEST_F(DeviceManager, TicksBelongToTheirEndpointsAndOnlyTickingChangesThem) {
  ASSERT_TRUE(M.UpdateList());
  M.SetChecked(1, true);  // mic-b
  M.SetChecked(2, true);  // spk, the loopback row, always last
  M.KeepTicked({"usb", "mic-b", ""});  // saved: one not listed yet, one listed, an empty piece
  for (int Out : {-1, M.Count()}) {
    EXPECT_FALSE(M.Checked(Out));
    M.SetChecked(Out, true);
    EXPECT_FALSE(M.Checked(Out));
    EXPECT_EQ(M.Devices(Out), nullptr);
  }
  // The simulated back end lists endpoints in the order they were added: to
  // plug one in above another, the other is added again after it.
  auto PlugAbove = [&](const wchar_t* New, const wchar_t* Below) {
    Sim->RemoveEndpoint(Below);
    Sim->AddEndpoint(SimEndpoint(New));
    Sim->AddEndpoint(SimEndpoint(Below));
  };
  const TNames Kept = {"mic-b", "spk", "usb"};  // listed ones in list order, then the others
  struct {
    const char* Change;
    std::function<void()> Apply;
    TNames List;
    std::vector<int> Ticked;
    TNames TickedIds;
  } Steps[] = {
      {"plugged in above the ticked microphone", [&] { PlugAbove(L"usb1", L"mic-b"); },
       {"mic-a", "usb1", "mic-b", "spk"}, {2, 3}, Kept},
      {"plugged in below it", [&] { Sim->AddEndpoint(SimEndpoint(L"usb2")); },
       {"mic-a", "usb1", "mic-b", "usb2", "spk"}, {2, 4}, Kept},
      {"the ticked microphone removed", [&] { Sim->RemoveEndpoint(L"mic-b"); }, {"mic-a", "usb1", "usb2", "spk"},
       {3}, {"spk", "mic-b", "usb"}},
      {"and plugged in again", [&] { Sim->AddEndpoint(SimEndpoint(L"mic-b")); },
       {"mic-a", "usb1", "usb2", "mic-b", "spk"}, {3, 4}, Kept},
      {"the server unreachable", [&] { Sim->SetAvailable(false); }, {}, {}, {"mic-b", "spk", "usb"}},
      {"the server back with part of its devices",
       [&] {
         Sim->RemoveEndpoint(L"mic-b");
         Sim->RemoveEndpoint(L"spk");
         Sim->SetAvailable(true);
       },
       {"mic-a", "usb1", "usb2"}, {}, Kept},
      {"the rest published",
       [&] {
         Sim->AddEndpoint(SimEndpoint(L"mic-b"));
         Sim->AddEndpoint(SimEndpoint(L"spk", eRender));
         Sim->SetDefault(eRender, L"spk");
       },
       {"mic-a", "usb1", "usb2", "mic-b", "spk"}, {3, 4}, Kept},
      {"the saved endpoint plugged in", [&] { Sim->AddEndpoint(SimEndpoint(L"usb")); },
       {"mic-a", "usb1", "usb2", "mic-b", "usb", "spk"}, {3, 4, 5}, {"mic-b", "usb", "spk"}},
  };
  for (auto& S : Steps) {
    SCOPED_TRACE(S.Change);
    S.Apply();
    ASSERT_TRUE(M.UpdateList());
    EXPECT_EQ(Ids(), S.List);
    EXPECT_EQ(TickedRows(), S.Ticked);
    EXPECT_EQ(M.TickedIds(), S.TickedIds);
  }
  // Unticking is the user's: the tick goes, also from the saved set.
  M.SetChecked(4, false);
  EXPECT_EQ(M.TickedIds(), (TNames{"mic-b", "spk"}));
}

// After a restart of the server every stream is gone although the endpoints
// keep their IDs: the list is rebuilt once for the new generation. The
// devices are paused here, so no capture thread has noticed yet.
TEST_F(DeviceManager, AServerRestartRebuildsTheListOnceThoughTheIdsStayTheSame) {
  ASSERT_TRUE(M.UpdateList());
  M.SetChecked(0, true);
  M.SuspendAll();
  TDevice* Old = M.Devices(0);
  Sim->SimulateRestart();
  ASSERT_TRUE(M.UpdateList());
  EXPECT_EQ(Ids(), (TNames{"mic-a", "mic-b", "spk"}));
  EXPECT_TRUE(M.Checked(0));
  EXPECT_FALSE(M.UpdateList());

  // The rebuilt devices capture on the new server.
  TTempDir Dir;
  TDevice* D = M.Devices(0);
  EXPECT_NE(D, Old);
  D->StartRecording(Dir / "a.wav");
  TNames Files;
  ASSERT_TRUE(WaitUntil([&] { return D->RecThread().GetRecordedFiles(&Files) == 1; }));
  uint64_t From = Sim->Stats(L"mic-a").FramesDelivered;
  ASSERT_TRUE(WaitUntil([&] { return Sim->Stats(L"mic-a").FramesDelivered > From + 4800; }));
  D->StopRecording();
  ASSERT_TRUE(D->GetRecordedFiles(&Files));
  EXPECT_GT(ReadWav(Dir / "a.wav").Frames(), 4000u);
}

// A capture thread that died of a failed call makes the next update rebuild,
// once: an endpoint whose capture fails every time must not rebuild the list
// on every call.
TEST_F(DeviceManager, ACaptureThatFailedRebuildsTheListOncePerFailure) {
  ASSERT_TRUE(M.UpdateList());
  auto FailedAfterwards = [&](const char* Id) {
    TDevice* D = M.DeviceByID(Id);
    return D && WaitUntil([&] { return D->RecThread().EndedByFailedCall(); });
  };
  // One failure: one rebuild, and the new device captures.
  Sim->FailCall("GetNextPacketSize", AUDCLNT_E_DEVICE_INVALIDATED, TSimFail::Once, L"mic-a");
  ASSERT_TRUE(FailedAfterwards("mic-a"));
  EXPECT_NE(LogText().find("TRecThread Execute: mic-a: GetNextPacketSize failed (0x88890004)\r\n"),
            std::string::npos);
  EXPECT_TRUE(M.UpdateList());
  TDevice* Fresh = M.DeviceByID("mic-a");
  uint64_t From = Sim->Stats(L"mic-a").FramesDelivered;
  ASSERT_TRUE(WaitUntil([&] { return Sim->Stats(L"mic-a").FramesDelivered > From + 4800; }));
  EXPECT_FALSE(Fresh->RecThread().Finished());
  EXPECT_FALSE(M.UpdateList());

  // Failing every time: one rebuild for the failure, then none for the same one.
  Sim->FailCall("GetNextPacketSize", AUDCLNT_E_DEVICE_INVALIDATED, TSimFail::Always, L"mic-a");
  ASSERT_TRUE(FailedAfterwards("mic-a"));
  EXPECT_TRUE(M.UpdateList());
  ASSERT_TRUE(FailedAfterwards("mic-a"));
  EXPECT_FALSE(M.UpdateList());
  EXPECT_FALSE(M.UpdateList());

  // Another endpoint's failure is a new one.
  Sim->FailCall("GetNextPacketSize", AUDCLNT_E_DEVICE_INVALIDATED, TSimFail::Once, L"mic-b");
  ASSERT_TRUE(FailedAfterwards("mic-b"));
  EXPECT_TRUE(M.UpdateList());
  ASSERT_TRUE(FailedAfterwards("mic-a"));
  EXPECT_FALSE(M.UpdateList());
}

TEST_F(DeviceManager, DeviceByIDIsCaseSensitive) {
  ASSERT_TRUE(M.UpdateList());
  ASSERT_NE(M.DeviceByID("mic-b"), nullptr);
  EXPECT_EQ(M.DeviceByID("mic-b")->GetName(), "Headset Microphone");
  EXPECT_EQ(M.DeviceByID("spk"), M.Devices(2));
  EXPECT_EQ(M.DeviceByID("MIC-B"), nullptr);
  EXPECT_EQ(M.DeviceByID("line"), nullptr);  // disabled: not listed
  EXPECT_EQ(M.DeviceByID(""), nullptr);
}

TEST_F(DeviceManager, SuspendAllAndResumeAllReachEveryDeviceAndLog) {
  M.SuspendAll();  // on the empty list: only the log line
  EXPECT_NE(LogText().find("TDeviceManager SuspendAll\r\n"), std::string::npos);
  ASSERT_TRUE(M.UpdateList());
  M.SuspendAll();
  for (int I = 0; I < M.Count(); ++I) EXPECT_TRUE(M.Devices(I)->RecThread().Paused()) << I;
  M.Devices(1)->Resume();
  EXPECT_TRUE(M.Devices(0)->RecThread().Paused());
  M.ResumeAll();
  EXPECT_NE(LogText().find("TDeviceManager ResumeAll\r\n"), std::string::npos);
  for (int I = 0; I < M.Count(); ++I) EXPECT_FALSE(M.Devices(I)->RecThread().Paused()) << I;
}

TEST_F(DeviceManager, DestroyLogsAndEndsEveryThreadAfterCompletingItsFile) {
  TTempDir Dir;
  const size_t LogBefore = LogText().size();  // earlier managers of this process logged the same line
  {
    TDeviceManager Local;
    ASSERT_TRUE(Local.UpdateList());
    Local.Devices(0)->StartRecording(Dir / "a.wav");
    TNames Scratch;
    ASSERT_TRUE(WaitUntil([&] { return Local.Devices(0)->RecThread().GetRecordedFiles(&Scratch) == 1; }));
  }
  EXPECT_NE(LogText().find("TDeviceManager Destroy\r\n", LogBefore), std::string::npos);
  EXPECT_TRUE(ReadWav(Dir / "a.wav").Complete);
  for (const wchar_t* Id : {L"mic-a", L"mic-b", L"spk"}) EXPECT_EQ(Sim->Stats(Id).ClientsAlive, 0);
}

TEST_F(DeviceManager, WithoutServerTheListIsEmptyAndRebuiltEveryTime) {
  Sim->SetAvailable(false);
  EXPECT_TRUE(M.UpdateList());
  EXPECT_EQ(M.Count(), 0);
  EXPECT_EQ(M.DefaultIndex(), -1);
  EXPECT_TRUE(DeviceIds().empty());
  EXPECT_TRUE(M.UpdateList());
  EXPECT_TRUE(M.UpdateList());
  EXPECT_EQ(M.Count(), 0);

  Sim->SetAvailable(true);  // the server is back
  EXPECT_TRUE(M.UpdateList());
  EXPECT_EQ(Ids(), (TNames{"mic-a", "mic-b", "spk"}));
  EXPECT_EQ(M.DefaultIndex(), 1);
  EXPECT_FALSE(M.UpdateList());
}

TEST_F(DeviceManager, ADeviceThatCannotBeCreatedFailsTheUpdate) {
  ASSERT_TRUE(M.UpdateList());
  M.SetChecked(0, true);
  M.SetChecked(2, true);
  Sim->AddEndpoint(SimEndpoint(L"usb"));
  Sim->FailCall("OpenPropertyStore", E_FAIL, TSimFail::Once, L"mic-b");
  std::string Msg = ErrorOf([&] { M.UpdateList(); });
  EXPECT_EQ(Msg.rfind("UDeviceManager.@82-287@: UDevice.@5-272@: ", 0), 0u) << Msg;
  EXPECT_NE(LogText().find("TDeviceManager UpdateList: UDevice.@5-272@: "), std::string::npos);
  EXPECT_EQ(Ids(), TNames{"mic-a"});  // what came before the failure stays, with its tick
  EXPECT_TRUE(M.Checked(0));
  EXPECT_FALSE(M.Checked(1));
  EXPECT_FALSE(M.UpdateList());  // the snapshot already holds the new IDs
  EXPECT_EQ(Ids(), TNames{"mic-a"});
}

TEST_F(DeviceManager, EnumerationRoutines) {
  EXPECT_FALSE(EnumDeviceIds(nullptr));
  TNames List{"old"};
  ASSERT_TRUE(EnumDeviceIds(&List));
  EXPECT_EQ(List, (TNames{"mic-a", "mic-b", "line"}));

  // A missing collection is recorded in the snapshot, whichever list is filled.
  Sim->FailCall("EnumAudioEndpoints", E_FAIL);
  EXPECT_FALSE(EnumDeviceIds(&List));
  EXPECT_TRUE(List.empty());
  EXPECT_EQ(DeviceIds(), (TNames{"deviceEnumerator is nil", "deviceCollection is nil"}));

  EXPECT_TRUE(CheckInterface(true, "unused"));
  EXPECT_FALSE(CheckInterface(std::shared_ptr<IMMDevice>(), "device is nil"));
  EXPECT_EQ(DeviceIds().back(), "device is nil");

  EXPECT_TRUE(DeviceListChanged());
  EXPECT_EQ(DeviceIds(), (TNames{"mic-a", "mic-b", "line"}));
  EXPECT_FALSE(DeviceListChanged());
  Sim->RemoveEndpoint(L"mic-a");
  Sim->AddEndpoint(SimEndpoint(L"mic-a"));  // same IDs, another order
  EXPECT_TRUE(DeviceListChanged());
  EXPECT_EQ(DeviceIds(), (TNames{"mic-b", "line", "mic-a"}));

  Sim->FailCall("GetCount", E_FAIL, TSimFail::Throw);
  EXPECT_EQ(ErrorOf([] { DeviceListChanged(); }),
            "UDeviceManager.@29-825@: UDeviceManager.@28-246@: simulated error in GetCount");
}

TEST(DisplayName, LoopbackMixNamesShowAsSpeakers) {
  struct {
    const char* Name;
    const char* Want;
  } Cases[] = {
      {"Stereo Mix", "Колонки"},
      {"stereo mix", "Колонки"},
      {"WAVEOUT MIX", "Колонки"},
      {"Mixed Output", "Колонки"},
      {"what you hear", "Колонки"},
      {"Стерео Микшер", "Колонки"},
      {"СТЕРЕО МИКШЕР", "Колонки"},
      {"стерео микшер", "Колонки"},
      {"WHAT U HEAR", "Колонки"},
      {"Stereo Mix 2", "Stereo Mix 2"},
      {"Стерео Микшер (Realtek)", "Стерео Микшер (Realtek)"},
      {"Stereo", "Stereo"},
      {"Микрофон", "Микрофон"},
      {"", ""},
      {"Stereo\xFF Mix", "Stereo\xFF Mix"},
  };
  for (const auto& C : Cases) EXPECT_EQ(GetDisplayName(C.Name), C.Want) << C.Name;
  EXPECT_EQ(StereoMixNames.size(), 6u);
  EXPECT_EQ(StereoMixNames[4], "Стерео Микшер");
}
