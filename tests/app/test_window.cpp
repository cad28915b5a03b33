// The main window on the simulated endpoint back end: control states,
// actions, settings, device rows with their sliders and meters, hot-plug,
// and recordings with their names, merging and MP3 conversion.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <regex>

#include "AppTestSupport.h"
#include "UActionLink.h"
#include "UDeviceManager.h"
#include "UGauge.h"
#include "UMp3.h"
#include "UPaths.h"
#include "UWAV.h"
#include "ui_UMain.h"

namespace {

// Two microphones (the second is the default capture endpoint) and the
// speakers, recorded in loopback: rows mic1, mic2, out.
void ThreeEndpoints(TSimWindow& W) {
  W.AddEndpoint("mic1", "Микрофон", "USB Mic");
  W.AddEndpoint("mic2", "Line In", "HDA Intel");
  W.AddEndpoint("out", "Speakers", "HDA Intel", eRender);
  // The default capture endpoint is the row ticked when no saved ID matches, as the settings cases
  // further down show.
  W.SetDefault(eCapture, "mic2");
  W.SetDefault(eRender, "out");
}

// ---------------------------------------------------------------- control states

struct TStateCase {
  const char* Name;
  TRecorderState State;
  int Ticks;                        // ticked rows (0, 1 or 2)
  std::vector<std::string> Results;
  bool CommandLine;
  // The host's show mask. In command-line mode 0 hides the record, stop, play and stop-play
  // buttons; the table also uses 1 and 3.
  int ShowFlags;
  // expected
  bool RecordVisible, RecordEnabled, StopVisible, PlayVisible, PlayEnabled, StopPlayVisible;
  bool Recording, TimeLine, DevicesEnabled, Totaling, Converting, ConvertEnabled, RadiosEnabled;
  // Only HostNoPlayer clears this. With a result but no player for it, Play stays visible but
  // disabled.
  bool Players = true;  // the results have their players (a command-line stop makes none)
};

// gtest prints a parameter through this overload, so failures and test listings show the case name
// instead of the struct's raw bytes.
void PrintTo(const TStateCase& C, std::ostream* Os) { *Os << C.Name; }

class ControlStates : public ::testing::TestWithParam<TStateCase> {};

TEST_P(ControlStates, FollowTheStateTicksAndResults) {
  const TStateCase& C = GetParam();
  TSimWindow W;
  ThreeEndpoints(W);
  // A single argument, the host name, puts the window into command-line mode.
  auto& F = W.Open(C.CommandLine ? std::vector<std::string>{"host"} : std::vector<std::string>{});
  // Rows below Ticks are ticked and the rest unticked. With at most two ticks, the speakers in row
  // 2 always stay unticked.
  for (int R = 0; R < 3; ++R) W.Tick(R, R < C.Ticks);
  F.FShowFlags = C.ShowFlags;
  F.FResultFiles = C.Results;
  // One player per result file, unless the case has none.
  for (size_t I = 0; C.Players && I < C.Results.size(); ++I) F.FPlayers.push_back(std::make_unique<TMediaPlayer>());
  // The fields are set directly, so UpdateControls must run afterwards to bring the widgets in
  // line with them.
  F.SetState(C.State);
  F.UpdateControls();

  const Ui::TfrmMain& U = *F.ui;
  // isVisibleTo asks whether the widget would show along with the form, so the check works even
  // though the form itself is never shown.
  auto Vis = [&](QWidget* Wd) { return Wd->isVisibleTo(&F); };
  EXPECT_EQ(Vis(U.btnRecord), C.RecordVisible);
  EXPECT_EQ(U.btnRecord->isEnabled(), C.RecordEnabled);
  EXPECT_EQ(ActionAvailable(U.ARecord), C.RecordEnabled);
  EXPECT_EQ(Vis(U.btnStopRecord), C.StopVisible);
  EXPECT_EQ(Vis(U.btnPlay), C.PlayVisible);
  EXPECT_EQ(U.btnPlay->isEnabled(), C.PlayEnabled);
  EXPECT_EQ(Vis(U.btnStopPlay), C.StopPlayVisible);
  EXPECT_EQ(Vis(U.lblRecording), C.Recording);
  EXPECT_EQ(Vis(U.pnlTimeLine), C.TimeLine);
  EXPECT_EQ(U.pnlDevices->isEnabled(), C.DevicesEnabled);
  EXPECT_EQ(U.edtFileName->isEnabled(), C.DevicesEnabled);
  EXPECT_EQ(U.btnFileName->isEnabled(), C.DevicesEnabled);
  EXPECT_EQ(Vis(U.lblTotaling), C.Totaling);
  EXPECT_EQ(Vis(U.lblConverting), C.Converting);
  EXPECT_EQ(U.btnConvert->isEnabled(), C.ConvertEnabled);
  EXPECT_EQ(U.rbSingleFile->isEnabled(), C.RadiosEnabled);
  EXPECT_EQ(U.rbMultiplyFiles->isEnabled(), C.RadiosEnabled);
}

// The upper-case extension still counts as WAV: IdleReady expects Convert enabled, while
// IdleMp3Result expects it disabled. Read across the table, Convert is enabled only when idle with
// a WAV result, and the radios only with two ticks. The device panel is disabled only while
// recording.
const std::vector<std::string> OneWav{"/r/talk.WAV"};
const std::vector<std::string> TwoWav{"/r/talk_1.wav", "/r/talk_2.wav"};
const std::vector<std::string> OneMp3{"/r/talk.mp3"};
const std::vector<std::string> NoFiles{};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ControlStates, ::testing::Values(
  //           name            state        ticks results cl  flags  recV recE stopV playV playE sPlV  rec  line devE tot  conv cnvE radE
  TStateCase{"IdleReady",      ssIdle,       1, OneWav,  false, 0,  true, true, false, true, true, false, false, true, true, false, false, true, false},
  TStateCase{"IdleNothing",    ssIdle,       0, NoFiles, false, 0,  true, false,false, true, false,false, false, true, true, false, false, false,false},
  TStateCase{"IdleTwoTicks",   ssIdle,       2, TwoWav,  false, 0,  true, true, false, true, true, false, false, true, true, false, false, true, true},
  TStateCase{"IdleMp3Result",  ssIdle,       1, OneMp3,  false, 0,  true, true, false, true, true, false, false, true, true, false, false, false,false},
  TStateCase{"Recording",      ssRecording,  2, NoFiles, false, 0,  false,false,true,  true, false,false, true, false,false,false, false, false,true},
  TStateCase{"Playing",        ssPlaying,    1, OneWav,  false, 0,  true, false,false, false,false,true,  false, true, true, false, false, false,false},
  TStateCase{"PlayingTwo",     ssPlaying,    2, TwoWav,  false, 0,  true, false,false, false,false,true,  false, true, true, false, false, false,true},
  TStateCase{"PlayingMp3",     ssPlaying,    0, OneMp3,  false, 0,  true, false,false, false,false,true,  false, true, true, false, false, false,false},
  TStateCase{"Totaling",       ssTotaling,   2, TwoWav,  false, 0,  true, false,false, true, false,false, false, false,true, true,  false, false,true},
  TStateCase{"Converting",     ssConverting, 1, OneWav,  false, 0,  true, false,false, true, false,false, false, false,true, false, true,  false,false},
  // Command-line mode hides the four buttons unless the host asked for them.
  TStateCase{"HostIdleHidden", ssIdle,       1, OneWav,  true,  0,  false,true, false, false,true, false, false, true, true, false, false, true, false},
  TStateCase{"HostRecHidden",  ssRecording,  1, NoFiles, true,  0,  false,false,false, false,false,false, true, false,false,false, false, false,false},
  TStateCase{"HostPlayHidden", ssPlaying,    1, OneWav,  true,  0,  false,false,false, false,false,false, false, true, true, false, false, false,false},
  TStateCase{"HostIdleShown",  ssIdle,       1, OneWav,  true,  1,  true, true, false, true, true, false, false, true, true, false, false, true, false},
  // Nothing to play without the first file's player.
  TStateCase{"HostNoPlayer",   ssIdle,       1, OneWav,  true,  1,  true, true, false, true, false,false, false, true, true, false, false, true, false, false},
  TStateCase{"HostPlayShown",  ssPlaying,    1, OneWav,  true,  1,  true, false,false, false,false,true,  false, true, true, false, false, false,false},
  TStateCase{"HostRecShown",   ssRecording,  1, NoFiles, true,  3,  false,false,true,  true, false,false, true, false,false,false, false, false,false}
), [](const auto& Info) { return std::string(Info.param.Name); });
// clang-format on

TEST(Window, OneTickedDeviceSelectsSingleFileAndDisablesBothRadios) {
  // Two ticks enable the radios so that Multiply can be chosen. Dropping back to one tick must
  // force Single back on and grey out both.
  TSimWindow W;
  ThreeEndpoints(W);
  auto& F = W.Open();
  W.Tick(0);
  W.Tick(1);
  ASSERT_TRUE(F.ui->rbMultiplyFiles->isEnabled());
  F.ui->rbMultiplyFiles->click();
  ASSERT_TRUE(F.ui->rbMultiplyFiles->isChecked());

  W.Tick(1, false);
  EXPECT_TRUE(F.ui->rbSingleFile->isChecked());
  EXPECT_FALSE(F.ui->rbMultiplyFiles->isChecked());
  EXPECT_FALSE(F.ui->rbSingleFile->isEnabled());
  EXPECT_FALSE(F.ui->rbMultiplyFiles->isEnabled());
  // CheckedDevices lists endpoint IDs, not row numbers.
  EXPECT_EQ(F.CheckedDevices(), std::vector<std::string>{"mic1"});
}

TEST(Window, ADisabledActionNeverRunsAnInvisibleAvailableOneDoes) {
  {
    TSimWindow W;
    ThreeEndpoints(W);
    auto& F = W.Open();
    // A ticked device, but a state in which "Запись" is unavailable: a
    // handler that ran anyway would start a recording.
    F.SetState(ssTotaling);
    F.ui->edtFileName->setText("talk");
    ASSERT_FALSE(ActionAvailable(F.ui->ARecord));
    // None of the three ways in reaches the handler: ExecuteAction reports false, and trigger and
    // click change nothing.
    EXPECT_FALSE(ExecuteAction(F.ui->ARecord));
    F.ui->ARecord->trigger();
    F.ui->btnRecord->click();
    EXPECT_EQ(F.State(), ssTotaling);
    // Devices(1) is mic2, the default capture endpoint and so the ticked row. An empty file name
    // on its recording thread shows that no recording began.
    EXPECT_EQ(F.DeviceManager()->Devices(1)->RecThread().FileName(), "");
    EXPECT_EQ(F.ui->edtFileName->text(), "talk");  // StartRecord would have normalised it
    F.SetState(ssIdle);
  }
  {
    TSimWindow W;
    ThreeEndpoints(W);
    auto& F = W.Open({"host"});  // buttons hidden: no show flags
    F.ui->edtFileName->setText("talk");
    ASSERT_FALSE(F.ui->ARecord->isVisible());
    ASSERT_FALSE(F.ui->btnRecord->isVisibleTo(&F));
    // The action is hidden along with its button, yet ExecuteAction still runs it because it is
    // available.
    EXPECT_TRUE(ExecuteAction(F.ui->ARecord));
    EXPECT_EQ(F.State(), ssRecording);
    // StartRecord turns "talk" into a full path in the records folder with a .wav extension.
    EXPECT_EQ(F.ui->edtFileName->text().toStdString(), W.RecordsDir + "talk.wav");
    EXPECT_TRUE(ExecuteAction(F.ui->AStopRecord));
    EXPECT_EQ(F.State(), ssIdle);
  }
}

// ---------------------------------------------------------------- settings

TEST(Window, WithoutSettingsTheWindowIsCentredAtItsMinimum) {
  // The top is centred as if the window were 578 high, while its height is 513. On a 1080-line
  // screen that gives (1080 - 578) / 2 = 251.
  TSimWindow W;
  ThreeEndpoints(W);
  auto& F = W.Open();
  const QSize Screen = QGuiApplication::primaryScreen()->size();
  EXPECT_EQ(F.x(), (Screen.width() - 540) / 2);
  EXPECT_EQ(F.y(), (Screen.height() - 578) / 2);
  EXPECT_EQ(F.width(), 540);
  EXPECT_EQ(F.height(), 513);
  EXPECT_EQ(F.minimumHeight(), 513);
  EXPECT_EQ(F.windowTitle(), QString::fromUtf8("Kelto Vocatra 2.2"));
  EXPECT_EQ(F.ui->sdrBitRate->value(), 7);
  EXPECT_EQ(F.ui->lblBitRate->text(), QString::fromUtf8("128 Кб/сек"));
  EXPECT_FALSE(F.ui->cbMp3->isChecked());
  EXPECT_TRUE(F.ui->rbSingleFile->isChecked());
}

TEST(Window, SavedTicksAreRestoredOrTheDefaultCaptureEndpointIsTicked) {
  // Rows: mic1, mic2 (the default capture endpoint unless said otherwise), out.
  struct {
    const char* Case;
    const char* Settings;  // nullptr: no settings file
    bool Endpoints;
    bool DefaultCapture;
    std::vector<int> Ticked;
  } Cases[] = {
      {"no settings file: the default capture endpoint", nullptr, true, true, {1}},
      {"saved IDs that match nothing: the default", "CheckedDevices=gone1\tgone2\t", true, true, {1}},
      {"no default capture endpoint: the first row", "CheckedDevices=gone1\t", true, false, {0}},
      {"IDs match without regard to case, in any order", "CheckedDevices=OUT\tMic1\t", true, true, {0, 2}},
      {"one match is enough, the rest is ignored", "CheckedDevices=gone\tmic2\t", true, true, {1}},
      {"an empty value: the default", "CheckedDevices=", true, true, {1}},
      {"no endpoints: no rows, nothing ticked", "CheckedDevices=gone1\t", false, true, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    TSimWindow W;
    if (C.Endpoints) {
      W.AddEndpoint("mic1", "Микрофон", "USB Mic");
      W.AddEndpoint("mic2", "Line In", "HDA Intel");
      W.AddEndpoint("out", "Speakers", "HDA Intel", eRender);
      if (C.DefaultCapture) W.SetDefault(eCapture, "mic2");
      W.SetDefault(eRender, "out");
    }
    // The file is written before Open because the window reads its settings while it opens.
    if (C.Settings) W.WriteSettings(std::string("[Settings]\r\n") + C.Settings + "\r\n");
    auto& F = W.Open();
    // TickedRows gives row indexes in row order, whatever order the IDs were saved in.
    EXPECT_EQ(W.TickedRows(), C.Ticked);
    EXPECT_EQ(F.CheckedDevices().size(), C.Ticked.size());
    EXPECT_EQ(F.DevicePanels().size(), C.Endpoints ? 3u : 0u);
    // Recording is available exactly when some row is ticked, including the case with no rows at
    // all.
    EXPECT_EQ(ActionAvailable(F.ui->ARecord), !C.Ticked.empty());
  }
}

TEST(Window, CheckedDevicesRoundTripWithTheirTabsInRowOrder) {
  TSimWindow W;
  ThreeEndpoints(W);
  // Saved IDs match without regard to case; the order saved does not matter.
  W.WriteSettings("[Settings]\r\nCheckedDevices=OUT\tMic1\t\r\n");
  auto& F = W.Open();
  EXPECT_EQ(W.TickedRows(), (std::vector<int>{0, 2}));
  F.move(12, 34);
  F.resize(600, 520);
  F.ui->edtFileName->setText("/srv/rec/talk_2.wav");
  W.Close();
  // The existing CheckedDevices line stays first, where the file had it, and the other keys follow
  // in table order. IDs are written in the endpoints' own spelling and in row order, so "OUT,
  // Mic1" comes back as "mic1, out". InitDir is the folder of the name box.
  EXPECT_EQ(W.ReadSettings(),
            "[Settings]\r\nCheckedDevices=mic1\tout\t\r\nLeft=12\r\nTop=34\r\nWidth=600\r\nHeight=520\r\n"
            "InitDir=/srv/rec\r\nmp3=0\r\nBitRate=7\r\n");

  // Opening again builds a new form from the saved file, and W.Frm points to it.
  W.Open();
  EXPECT_EQ(W.TickedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(W.Frm->x(), 12);
  EXPECT_EQ(W.Frm->height(), 520);
}

// A saved endpoint that the server does not list at the start (PipeWire
// publishes its devices after its socket is up; a headset not yet connected)
// keeps its tick: it comes ticked when it appears, and the settings keep it
// meanwhile.
TEST(Window, ASavedEndpointListedOnlyLaterComesTicked) {
  TSimWindow W;
  ThreeEndpoints(W);
  W.WriteSettings("[Settings]\r\nCheckedDevices=usb\tmic1\t\r\n");
  W.Open();
  // Only mic1 is listed, so only row 0 is ticked. On close, though, the unmatched ID usb is still
  // written, after mic1.
  EXPECT_EQ(W.TickedRows(), std::vector<int>{0});
  W.Close();
  EXPECT_NE(W.ReadSettings().find("CheckedDevices=mic1\tusb\t\r\n"), std::string::npos) << W.ReadSettings();

  auto& G = W.Open();
  W.AddEndpoint("usb", "USB Headset", "USB");
  // Calling the timer's slot directly runs the hot-plug scan now instead of waiting for the timer.
  G.tmrDevicesTimer();
  ASSERT_EQ(G.DevicePanels().size(), 4u);
  // The new capture row takes index 2, ahead of the speakers, and comes ticked because its ID was
  // saved.
  EXPECT_EQ(W.TickedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(G.CheckedDevices(), (std::vector<std::string>{"mic1", "usb"}));
}

TEST(Window, AFreshSettingsFileHasTheKeysInTableOrder) {
  TSimWindow W;
  ThreeEndpoints(W);
  auto& F = W.Open();
  W.Tick(0);
  // mic2 was ticked as the default capture endpoint; unticking it leaves mic1 and out.
  W.Tick(1, false);
  W.Tick(2);
  F.move(-5, 3000);  // beyond the screen: kept as it is
  F.ui->cbMp3->setChecked(true);
  F.ui->sdrBitRate->setValue(3);
  EXPECT_EQ(F.ui->lblBitRate->text(), QString::fromUtf8("32 Кб/сек"));
  // With no file yet the keys go in table order, and InitDir is empty because the name box is.
  W.Close();
  EXPECT_EQ(W.ReadSettings(),
            "[Settings]\r\nLeft=-5\r\nTop=3000\r\nWidth=540\r\nHeight=513\r\nInitDir=\r\nmp3=1\r\nBitRate=3\r\n"
            "CheckedDevices=mic1\tout\t\r\n");
  auto& G = W.Open();
  EXPECT_EQ(G.x(), -5);
  EXPECT_EQ(G.y(), 3000);
  EXPECT_TRUE(G.ui->cbMp3->isChecked());
  EXPECT_EQ(G.ui->lblBitRate->text(), QString::fromUtf8("32 Кб/сек"));

  // Unticking every row writes an empty value.
  for (int R = 0; R < 3; ++R) W.Tick(R, false);
  W.Close();
  EXPECT_NE(W.ReadSettings().find("CheckedDevices=\r\n"), std::string::npos);
}

TEST(Window, AStoredBitRateOf15ComesBackAs10) {
  TSimWindow W;
  ThreeEndpoints(W);
  // 15 is past what the slider takes: it shows 10 and 256 Кб/сек, and 10 is what gets saved.
  W.WriteSettings("[Settings]\r\nBitRate=15\r\n");
  auto& F = W.Open();
  EXPECT_EQ(F.ui->sdrBitRate->value(), 10);
  EXPECT_EQ(F.ui->lblBitRate->text(), QString::fromUtf8("256 Кб/сек"));
  W.Close();
  EXPECT_NE(W.ReadSettings().find("BitRate=10\r\n"), std::string::npos);
}

TEST(Window, CommandLineModeShrinksTheWindowAndForcesMp3Off) {
  TSimWindow W;
  ThreeEndpoints(W);
  W.WriteSettings("[Settings]\r\nmp3=1\r\n");
  // Only the first argument goes into the title; "more" does not appear there.
  auto& F = W.Open({"host-window", "more"});
  EXPECT_EQ(F.windowTitle(), QString::fromUtf8("Kelto Vocatra [host-window]"));
  EXPECT_FALSE(F.ui->pnlSave->isVisibleTo(&F));
  EXPECT_TRUE(F.ui->btnClose->isVisibleTo(&F));
  EXPECT_EQ(F.minimumHeight(), 343);
  EXPECT_EQ(F.height(), 343);
  // mp3=1 in the file is not read in this mode, and on close mp3=0 is written.
  EXPECT_FALSE(F.ui->cbMp3->isChecked());
  EXPECT_EQ(F.ui->lblShortHelp->text(), QString::fromUtf8("Отметьте устройства с которых нужно записывать звук"));
  // The three labels below the devices sit 56 pixels higher than in normal mode: 96, 126 and 156
  // become 40, 70 and 100.
  EXPECT_EQ(F.ui->lblDeviceNotFound->y(), 96 - 56);
  EXPECT_EQ(F.ui->lblSoundSettings->y(), 126 - 56);
  EXPECT_EQ(F.ui->lblErrors->y(), 156 - 56);
  // In command-line mode a 10-second close timer starts at once.
  EXPECT_TRUE(F.tmrClose->isActive());
  EXPECT_EQ(F.tmrClose->interval(), 10000);
  W.Close();
  EXPECT_NE(W.ReadSettings().find("mp3=0\r\n"), std::string::npos);
}

TEST(Window, NormalModeShowsTheLongHelpAndTheTimersRun) {
  TSimWindow W;
  ThreeEndpoints(W);
  auto& F = W.Open();
  EXPECT_EQ(F.ui->lblShortHelp->text(),
            QString::fromUtf8("1. Отметьте устройства, с которых нужно записывать звук\n \n2. Укажите имя файла\n \n"
                              "3. Нажмите кнопку \"Запись\""));
  EXPECT_FALSE(F.ui->btnClose->isVisibleTo(&F));
  EXPECT_FALSE(F.ui->lblErrors->isVisibleTo(&F));
  EXPECT_EQ(F.ui->lblDeviceNotFound->y(), 96);
  EXPECT_FALSE(F.tmrClose->isActive());
  // All four periodic timers run in normal mode; only three intervals are checked.
  for (QTimer* T : {F.tmrDevices, F.tmrUpdateVolume, F.tmrAmplitude, F.tmrProgress}) EXPECT_TRUE(T->isActive());
  EXPECT_EQ(F.tmrDevices->interval(), 2000);
  EXPECT_EQ(F.tmrUpdateVolume->interval(), 500);
  EXPECT_EQ(F.tmrAmplitude->interval(), 50);
}

// ---------------------------------------------------------------- rows

TEST(Window, RowsShowTheDisplayNameAndAdapterAndStack56PixelsApart) {
  TSimWindow W;
  W.AddEndpoint("mix", "Стерео Микшер", "Realtek");
  W.AddEndpoint("mic", "Микрофон", "Logitech Mic (Ultra Vision)");
  auto& F = W.Open();
  F.resize(700, 600);
  F.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&F));
  const auto& Rows = F.DevicePanels();
  ASSERT_EQ(Rows.size(), 2u);
  // Check box texts begin with a space. The second line of each row, Description, carries the
  // adapter name.
  EXPECT_EQ(Rows[0].CheckBox->text(), QString::fromUtf8(" Колонки"));
  EXPECT_EQ(Rows[1].CheckBox->text(), QString::fromUtf8(" Микрофон"));
  EXPECT_EQ(Rows[1].Description->text(), QString::fromUtf8("Logitech Mic (Ultra Vision)"));
  EXPECT_TRUE(Rows[0].CheckBox->font().bold());
  // Each row is 56 pixels high, and the next one starts right below it.
  EXPECT_EQ(Rows[1].Panel->y() - Rows[0].Panel->y(), 56);
  EXPECT_EQ(Rows[0].Panel->height(), 56);
  // The slider and the meter keep to the right edge; the texts take the rest.
  const int Wd = Rows[0].Panel->width();
  EXPECT_EQ(Rows[0].Volume->orientation(), Qt::Vertical);
  EXPECT_EQ(Rows[0].Volume->maximum(), 100);
  // Meter and slider are placed from the right edge: the meter ends 8 pixels short of it and the
  // slider starts 61 pixels before it.
  EXPECT_EQ(Rows[0].Meter->x() + Rows[0].Meter->width(), Wd - 8);
  EXPECT_EQ(Rows[0].Volume->x(), Wd - 61);
  EXPECT_EQ(Rows[0].Meter->ForeColor(), QColor(0x80, 0xC0, 0xF0));
  EXPECT_GT(Rows[0].CheckBox->width(), Wd / 2);
  // After the resize, events are served for 50 ms before the meter's edge is checked again.
  F.resize(900, 600);
  QTest::qWait(50);
  EXPECT_EQ(Rows[0].Meter->x() + Rows[0].Meter->width(), Rows[0].Panel->width() - 8);
}

TEST(Window, VolumeSlidersShowTheEndpointAndOnlyTheUserWritesIt) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.0f, 0.125f);
  W.AddEndpoint("mic2", "Mic", "B", eCapture, 0.0f, 0.375f);
  W.AddEndpoint("mic3", "Mic", "C", eCapture, 0.0f, 0.0f);
  auto& F = W.Open();
  F.tmrUpdateVolume->stop();  // the test runs the read-back itself
  const auto& Rows = F.DevicePanels();
  for (const auto& R : Rows) EXPECT_EQ(R.Volume->value(), 0);  // until the first read-back
  const int SetsBefore = W.Sim->CallCount("SetMasterVolumeLevelScalar");

  // The read-back shows the endpoint's volume and writes nothing back: a
  // volume set elsewhere keeps its exact value.
  F.tmrUpdateVolumeTimer();
  // 0.125 and 0.375 are 12.5 and 37.5 on the 0 to 100 scale. They show as 12 and 38, so halves go
  // to the even neighbour.
  EXPECT_EQ(Rows[0].Volume->value(), 12);
  EXPECT_EQ(Rows[1].Volume->value(), 38);
  EXPECT_EQ(Rows[2].Volume->value(), 0);
  EXPECT_FLOAT_EQ(W.Sim->Volume(L"mic1"), 0.125f);
  EXPECT_FLOAT_EQ(W.Sim->Volume(L"mic2"), 0.375f);
  EXPECT_EQ(W.Sim->CallCount("SetMasterVolumeLevelScalar"), SetsBefore);

  // Moving a slider sets the endpoint.
  Rows[2].Volume->setValue(37);
  // The slider value 37 is sent as the scalar 0.37, with exactly one more Set call.
  EXPECT_FLOAT_EQ(W.Sim->Volume(L"mic3"), 0.37f);
  EXPECT_EQ(W.Sim->CallCount("SetMasterVolumeLevelScalar"), SetsBefore + 1);
}

TEST(Window, AFailedVolumeReadLeavesTheSliderAndTheEndpointAlone) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.0f, 0.5f);
  auto& F = W.Open();
  F.tmrUpdateVolume->stop();
  const QSlider* Slider = F.DevicePanels()[0].Volume;
  F.tmrUpdateVolumeTimer();
  ASSERT_EQ(Slider->value(), 50);
  const int SetsBefore = W.Sim->CallCount("SetMasterVolumeLevelScalar");
  // Every GetMasterVolumeLevelScalar on mic1 now fails with E_FAIL.
  W.Sim->FailCall("GetMasterVolumeLevelScalar", E_FAIL, TSimFail::Always, L"mic1");
  F.tmrUpdateVolumeTimer();
  // The slider keeps the last good value, and nothing is written to the endpoint.
  EXPECT_EQ(Slider->value(), 50);
  EXPECT_FLOAT_EQ(W.Sim->Volume(L"mic1"), 0.5f);
  EXPECT_EQ(W.Sim->CallCount("SetMasterVolumeLevelScalar"), SetsBefore);
}

TEST(Window, LevelMetersShowTheSquareRootOfTheLevelAndClamp) {
  TSimWindow W;
  // A manual clock and stepping let the test release the capture thread one cycle at a time. That
  // way each level is in place before the meter reads it.
  W.Sim->SetManualClock(true);
  W.AddEndpoint("mic", "Mic", "A");
  W.Sim->SetStepping(L"mic", true);
  auto& F = W.Open();
  F.show();
  ASSERT_EQ(F.DevicePanels().size(), 1u);
  TGauge* Meter = F.DevicePanels()[0].Meter;
  ASSERT_TRUE(W.Sim->WaitCycle(L"mic"));
  struct {
    float Level;
    int Shown;
  } Cases[] = {{0.25f, 50}, {0.01f, 10}, {1.0f, 100}, {1.5f, 100}, {0.0f, 0}, {0.36f, 60}};
  // Each case feeds one packet at a constant level, and the meter shows the square root of the
  // level as a percentage. So 0.25 gives 50, 0.01 gives 10 and 0.36 gives 60, while 1.5 would give
  // about 122 and is clamped to 100.
  for (const auto& C : Cases) {
    W.Sim->SetSignal(L"mic", TSimSignal::Constant(C.Level));
    W.Sim->QueuePacket(L"mic", TSimPacket{480, false, {}});
    W.Sim->Step(L"mic");
    ASSERT_TRUE(W.Sim->WaitCycle(L"mic"));
    EXPECT_NEAR(F.DeviceManager()->Devices(0)->GetAmplitude(), C.Level, 1e-5);
    F.tmrAmplitudeTimer();
    EXPECT_EQ(Meter->Progress(), C.Shown) << C.Level;
  }
  // Off the screen the meters are left as they are (and the levels unread);
  // the first tick on the screen again shows the level of now.
  W.Sim->SetSignal(L"mic", TSimSignal::Constant(1.0f));
  W.Sim->QueuePacket(L"mic", TSimPacket{480, false, {}});
  W.Sim->Step(L"mic");
  ASSERT_TRUE(W.Sim->WaitCycle(L"mic"));
  // The unary plus turns each capture-less lambda into a plain function pointer, so both elements
  // of the braced list have one type.
  for (auto Away : {+[](TTestMain& M) { M.hide(); }, +[](TTestMain& M) { M.showMinimized(); }}) {
    Away(F);
    F.tmrAmplitudeTimer();
    // 60 is left over from the last case; the level 1.0 is not shown while the window is hidden or
    // minimised.
    EXPECT_EQ(Meter->Progress(), 60);
  }
  F.showNormal();
  F.tmrAmplitudeTimer();
  EXPECT_EQ(Meter->Progress(), 100);
  // Stepping is turned off before the window is torn down.
  W.Sim->SetStepping(L"mic", false);
}

TEST(Window, AHotPluggedEndpointAppearsWithinOneDeviceTickButNotWhileRecording) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic One", "A", eCapture, 0.1f);
  W.AddEndpoint("out", "Speakers", "B", eRender, 0.1f);
  W.SetDefault(eCapture, "mic1");
  W.SetDefault(eRender, "out");
  auto& F = W.Open();
  ASSERT_EQ(F.DevicePanels().size(), 2u);
  W.Tick(1);  // the speakers

  W.AddEndpoint("mic2", "Mic Two", "C", eCapture, 0.1f);
  QSignalSpy Tick(F.tmrDevices, &QTimer::timeout);
  // The device timer fires every 2 s, so waiting 3 s is enough for one tick.
  ASSERT_TRUE(Tick.wait(3000));
  ASSERT_EQ(F.DevicePanels().size(), 3u);
  // mic2 is a capture endpoint and goes in at row 1, before the speakers, although it was added
  // after them.
  EXPECT_EQ(F.DevicePanels()[1].CheckBox->text(), QString::fromUtf8(" Mic Two"));
  EXPECT_EQ(W.TickedRows(), (std::vector<int>{0, 2}));  // the speakers' tick moved down with them

  F.ui->edtFileName->setText("plug");
  ASSERT_TRUE(F.StartRecord());
  const QFrame* Before = F.DevicePanels()[1].Panel;
  W.Sim->RemoveEndpoint(L"mic2");
  F.tmrDevicesTimer();
  EXPECT_EQ(F.DevicePanels().size(), 3u);
  // While recording, the removed endpoint keeps its panel, the very same object, and its device in
  // the manager.
  EXPECT_EQ(F.DevicePanels()[1].Panel, Before);
  EXPECT_EQ(F.DeviceManager()->Count(), 3);

  F.StopRecord();
  // After the stop, the next device tick drops the removed endpoint.
  F.tmrDevicesTimer();
  EXPECT_EQ(F.DevicePanels().size(), 2u);
}

// ---------------------------------------------------------------- recordings

// Runs one recording of about Ms milliseconds with the events served.
void Record(TTestMain& F, const std::string& Name, int Ms = 400) {
  F.ui->edtFileName->setText(QString::fromStdString(Name));
  // An ASSERT in a void helper returns from it on failure, so StopRecord is skipped when nothing
  // started.
  ASSERT_TRUE(F.StartRecord());
  // qWait serves events while it waits, so the capture keeps running.
  QTest::qWait(Ms);
  F.StopRecord();
}

TEST(Window, EmptyNameBoxRecordsUnderTheDateAndTime) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
  auto& F = W.Open();
  Record(F, "");
  const std::string Box = F.ui->edtFileName->text().toStdString();
  // The name is six digits, an underscore and six more digits with .wav, in the records folder.
  // The box then shows that full name, and the single result is that file.
  EXPECT_TRUE(std::regex_match(Box, std::regex(W.RecordsDir + R"(\d{6}_\d{6}\.wav)"))) << Box;
  ASSERT_EQ(F.ResultFiles().size(), 1u);
  EXPECT_EQ(F.ResultFiles()[0], Box);
  EXPECT_TRUE(FileExists(Box));
}

TEST(Window, OneDeviceTakesThePlainNameThenTheNextFreeNumber) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
  auto& F = W.Open();
  Record(F, "talk");
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{W.RecordsDir + "talk.wav"});
  EXPECT_EQ(F.ResultName(), W.RecordsDir + "talk.wav");
  // talk.wav now exists, so the second recording takes talk_1.wav.
  Record(F, "talk");
  EXPECT_EQ(F.ui->edtFileName->text().toStdString(), W.RecordsDir + "talk_1.wav");
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{W.RecordsDir + "talk_1.wav"});
}

TEST(Window, SeveralDevicesGetNumberedFilesAndTheNumbersGoOn) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.1f);
  W.AddEndpoint("mic2", "Mic", "B", eCapture, 0.2f);
  W.AddEndpoint("mic3", "Mic", "C", eCapture, 0.3f);
  auto& F = W.Open();
  for (int R = 0; R < 3; ++R) W.Tick(R);
  F.ui->rbMultiplyFiles->click();
  const std::string D = W.RecordsDir;
  // The .mp3 typed in the box is replaced by .wav, and each device gets its own numbered file
  // starting from _1.
  Record(F, "talk.mp3");
  EXPECT_EQ(F.ui->edtFileName->text().toStdString(), D + "talk.wav");
  EXPECT_EQ(F.ResultFiles(), (std::vector<std::string>{D + "talk_1.wav", D + "talk_2.wav", D + "talk_3.wav"}));
  // ResultName gives the first file in full and each further file as a colon and its suffix.
  EXPECT_EQ(F.ResultName(), D + "talk_1.wav:_2:_3");
  // Each device wrote its own file: the level tells them apart.
  for (int I = 0; I < 3; ++I) {
    TWAVFile Wav(F.ResultFiles()[static_cast<size_t>(I)]);
    EXPECT_GT(Wav.DataSize(), 0);
  }
  // The numbering goes on from 4, past the three files already written.
  Record(F, "talk");
  EXPECT_EQ(F.ResultFiles(), (std::vector<std::string>{D + "talk_4.wav", D + "talk_5.wav", D + "talk_6.wav"}));

  // A numbered name on disk is skipped and its number used up.
  TSimWindow W2;
  W2.AddEndpoint("mic1", "Mic", "A", eCapture, 0.1f);
  W2.AddEndpoint("mic2", "Mic", "B", eCapture, 0.2f);
  W2.AddEndpoint("mic3", "Mic", "C", eCapture, 0.3f);
  // talk_1.wav exists before the start, so the three devices get _2, _3 and _4.
  std::ofstream(W2.RecordsDir + "talk_1.wav") << "x";
  auto& G = W2.Open();
  for (int R = 0; R < 3; ++R) W2.Tick(R);
  G.ui->rbMultiplyFiles->click();
  Record(G, "talk");
  EXPECT_EQ(G.ResultName(), W2.RecordsDir + "talk_2.wav:_3:_4");
}

// Two microphones at different levels, both ticked.
TTestMain& OpenWithTwoTickedMics(TSimWindow& W) {
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.25f);
  W.AddEndpoint("mic2", "Mic", "B", eCapture, 0.5f);
  auto& F = W.Open();
  W.Tick(0);
  W.Tick(1);
  return F;
}

TEST(Window, SingleFileModeMergesAndRemovesThePerDeviceFiles) {
  TSimWindow W;
  auto& F = OpenWithTwoTickedMics(W);
  ASSERT_TRUE(F.ui->rbSingleFile->isChecked());
  Record(F, "merged", 600);
  const std::string D = W.RecordsDir;
  ASSERT_EQ(F.ResultFiles(), std::vector<std::string>{D + "merged.wav"});
  EXPECT_FALSE(FileExists(D + "merged_1.wav"));
  EXPECT_FALSE(FileExists(D + "merged_2.wav"));
  // ResultName still names the per-device files as they were started, although the merge has
  // removed them.
  EXPECT_EQ(F.ResultName(), D + "merged_1.wav:_2");  // names as started
  EXPECT_EQ(F.State(), ssIdle);
  // A plain merge shows no message box.
  EXPECT_TRUE(W.Boxes.empty());
}

TEST(Window, Mp3AfterStopConvertsTheMergedFileAndKeepsTheWav) {
  if (FindEncoder().empty()) GTEST_SKIP() << "no lame encoder";
  TSimWindow W;
  auto& F = OpenWithTwoTickedMics(W);
  F.ui->cbMp3->setChecked(true);
  Record(F, "song", 600);
  const std::string D = W.RecordsDir;
  // With mp3 on, the merged WAV is converted after the stop. The result list then holds only the
  // MP3, while the WAV stays on disk.
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{D + "song.mp3"});
  EXPECT_TRUE(FileExists(D + "song.wav"));
  EXPECT_TRUE(FileExists(D + "song.mp3"));
  EXPECT_TRUE(W.Boxes.empty());

  // The convert action works on a copy of the results and reports once.
  F.FResultFiles = {D + "song.wav"};
  F.UpdateControls();
  ASSERT_TRUE(ExecuteAction(F.ui->AConvert));
  // song.mp3 already exists, so this conversion writes song_001.mp3.
  EXPECT_TRUE(FileExists(D + "song_001.mp3"));
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{D + "song.wav"});
  ASSERT_EQ(W.Boxes.size(), 1u);
  EXPECT_EQ(W.Boxes[0].Caption, "Конвертирование");
  EXPECT_EQ(W.Boxes[0].Text, "Конвертирование завершено.");
  // Exactly one box is shown, and its owner is the form.
  EXPECT_EQ(W.Boxes[0].Owner, static_cast<const void*>(&F));
}

TEST(Window, NoTickedDeviceStartsNothingButNormalisesTheName) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A");
  auto& F = W.Open();
  W.Tick(0, false);
  F.FResultFiles = {"/r/old.wav"};
  F.ui->edtFileName->setText("x");
  // With nothing ticked, StartRecord returns false and the window stays idle. Even so, the name
  // box is made into a full .wav path and the old results are cleared.
  EXPECT_FALSE(F.StartRecord());
  EXPECT_EQ(F.State(), ssIdle);
  EXPECT_EQ(F.ui->edtFileName->text().toStdString(), W.RecordsDir + "x.wav");
  EXPECT_TRUE(F.ResultFiles().empty());
}

TEST(Window, ClosingDuringARecordingFinishesItsFiles) {
  TSimWindow W;
  W.AddEndpoint("mic1", "Mic", "A", eCapture, 0.2f);
  auto& F = W.Open();
  F.ui->edtFileName->setText("closing");
  ASSERT_TRUE(F.StartRecord());
  QTest::qWait(300);
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  // close succeeds during a recording. Closed is sent once, the recording is stopped, its file has
  // data, and the settings are saved.
  EXPECT_TRUE(F.close());
  EXPECT_EQ(Closed.count(), 1);
  EXPECT_EQ(F.State(), ssIdle);
  TWAVFile Wav(W.RecordsDir + "closing.wav");
  EXPECT_GT(Wav.DataSize(), 0);
  EXPECT_NE(W.ReadSettings().find("[Settings]\r\nLeft="), std::string::npos);
}

// A close that arrives while the merge serves the window waits for the stop to
// finish its work; closing there at once would free the devices and the result
// list under the running stop.
TEST(Window, ClosingWhileMergingWaitsForTheMergeToFinish) {
  TSimWindow W;
  auto& F = OpenWithTwoTickedMics(W);
  F.ui->edtFileName->setText("late");
  ASSERT_TRUE(F.StartRecord());
  QTest::qWait(600);
  QSignalSpy Closed(&F, &TfrmMain::Closed);
  bool ClosedDuringStop = false;
  // The zero-delay timer queues the close, so it is delivered only when events are served, which
  // the merge inside StopRecord does.
  QTimer::singleShot(0, &F, [&] {
    F.close();
    // Records whether Closed had already been sent by the time close returned.
    ClosedDuringStop = Closed.count() > 0;
  });
  F.StopRecord();  // the merge processes pending events, so the close arrives inside it
  // The close did not finish inside the stop, and the merged result is complete.
  EXPECT_FALSE(ClosedDuringStop);
  EXPECT_EQ(F.ResultFiles(), std::vector<std::string>{W.RecordsDir + "late.wav"});
  // The deferred close arrives afterwards, exactly once, and still saves the settings.
  EXPECT_TRUE(Closed.wait(2000));
  EXPECT_EQ(Closed.count(), 1);
  EXPECT_TRUE(FileExists(W.RecordsDir + "late.wav"));
  EXPECT_NE(W.ReadSettings().find("[Settings]\r\nLeft="), std::string::npos);
}

}  // namespace
