// The main window: the device rows, the recording control, the output options
// and the control states. Its operations are split by topic:
//   UMainStartup.cpp   construction, FormCreate/FormDestroy, settings
//   UMainClose.cpp     when a close goes ahead (the host, post-processing)
//   UMainControls.cpp  SetState, UpdateControls and the option clicks
//   UMainDevices.cpp   the device rows and their three timers
//   UMainRecord.cpp    StartRecord/StopRecord, merging and MP3 conversion
//   UMainLinks.cpp     the save dialog and the links out of the window
//   UMainPlayback.cpp  the players of the result files and the time line
//   UMainErrors.cpp    the error handler, the error window link, message boxes
//   UMainHost.cpp      the host program's requests (over UHostChannel)
#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UCloseGate.h"
#include "UOSVersion.h"
#include "UPlayer.h"
#include "URecorderState.h"
#include "UWindowServices.h"

namespace Ui {
class TfrmMain;
}

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QSlider;
class QTimer;
class TDevice;
class TDeviceManager;
class TfrmErrors;
class TGauge;
class THostChannel;

// How the program was started.
struct TMainStartup {
  std::vector<std::string> Args;  // the command-line arguments (without the program)
  std::string ExeDir;             // "Settings.ini" and "Vocatra_Error.log" live here (ends in "/")
  std::string RecordsDir;         // names without a folder go here (ends in "/")
  std::string EncoderFolder;      // where the MP3 encoder is looked for first ("" = program folder)
  std::string CompanionFolder;    // where the maker's companion player is looked for ("" = program folder)
  std::string HelpFile;           // the help's start page; "" when no help document was found at start-up
  TOSVersionInfo Version = GetOSVersion();
};

// The product version of the title ("2.2") and the file version ("2.2.0.N").
const char* ProductVersion();
const char* FileVersion();

// One device row: a panel with a check box, the adapter's name, a volume
// slider and a level meter. Every part knows its device's position (Tag).
struct TDeviceRow {
  int Tag = -1;
  QFrame* Panel = nullptr;
  QCheckBox* CheckBox = nullptr;
  QLabel* Description = nullptr;
  TGauge* Meter = nullptr;
  QSlider* Volume = nullptr;
};

// The row measures: 56 px high; from a row of width W the check box spans
// 8..W-64, the description 28..W-64, the slider sits at W-61 and the meter at W-25.
inline constexpr int DeviceRowHeight = 56;

class TfrmMain : public QWidget, public IWindowServices {
  Q_OBJECT

public:
  explicit TfrmMain(TMainStartup Startup, QWidget* Parent = nullptr);
  ~TfrmMain() override;

  Ui::TfrmMain* ui = nullptr;

  // The windows created after this one; StartRecord empties the error
  // window's list and "Есть ошибки" opens it.
  void SetErrorsWindow(TfrmErrors* Window) { FErrorsWindow = Window; }

  // --- start-up and shut-down (UMainStartup.cpp)
  void FormCreate();
  void FormDestroy();
  // Whether a close may go ahead; false only hides the window (command-line
  // mode while the host runs).
  bool FormClose();
  void btnCloseClick();
  void tmrCloseTimer();

  // --- control states (UMainControls.cpp)
  void SetState(TRecorderState State);
  void UpdateControls();
  void cbMp3Click();
  void rbSingleFileClick();
  void sdrBitRateChange();
  void UpdateBitRateLabel();

  // --- the save dialog and the links (UMainLinks.cpp)
  void ASelectFileNameExecute();
  void lblOpenFolderClick();
  void lblHelpClick();
  void Label4Click();
  void lblSoundSettingsClick();
  void lblDeviceNotFoundClick();
  void imgBrenwickClick();

  // --- device rows (UMainDevices.cpp)
  void UpdateDeviceList(bool Force);
  void UpdateCheckedDevices(std::vector<std::string>* List);
  void SelectDevice(int Index);
  void tmrDevicesTimer();
  void tmrUpdateVolumeTimer();
  void tmrAmplitudeTimer();
  void cbDeviceNameClick(QCheckBox* Sender);
  void sdrVolumeChange(QSlider* Sender);

  // --- recording control (UMainRecord.cpp)
  bool StartRecord();
  void StopRecord();
  // A start that failed partway: the devices already started stop, their
  // files are collected and deleted, every device runs again.
  void RollBackStart(const std::vector<TDevice*>& Started);
  void ARecordExecute();
  void AStopRecordExecute();
  std::string MergeResultFiles();
  void ConvertToMp3(std::vector<std::string>* List, bool KeepNames);
  void AConvertExecute();

  // --- playback (UMainPlayback.cpp)
  void CreatePlayersForResultFiles();
  void ClearResultFiles();
  void APlayExecute();
  void AStopPlayExecute();
  // A press on the time line; X from its left edge.
  void pbrPlayMouseDown(Qt::MouseButton Button, int X, int Y);
  void tmrProgressTimer();

  // --- the host program's requests (UMainHost.cpp)
  // Serves the host's requests through Channel (a child of the window, such
  // as OpenHostChannel makes) and asks it whether the host runs, in place of
  // any channel before. Until there is one, no host is ever found.
  void SetHostChannel(THostChannel* Channel);
  THostChannel* HostChannel() const { return FHostChannel; }
  // One handler per request; each raises its errors with its tag.
  void WMHostStart(const std::string& FileName);  // 0x0401
  std::string WMHostStop();                       // 0x0402: the result name
  void WMHostQuit();                              // 0x0403
  void WMHostShow(uint32_t Flags);                // 0x0404
  void WMHostHide();                              // 0x0405
  int32_t WMHostVersion();                        // 0x0406
  void WMHostAbort();                             // 0x040A
  void WMHostRefresh();                           // 0x040B
  // A close has begun (or is done): requests are no longer handled.
  bool Closing() const { return FCloseGate.Destroyed(); }

  // --- errors (UMainErrors.cpp)
  void ApplicationEventsException(const std::string& Message);
  void lblErrorsClick();

  // IWindowServices: message boxes of merging and encoding, and a turn of the
  // event loop while they work. A hidden service (HiddenService) shows no
  // box: its text goes to the log.
  int MessageBox(const void* Owner, const std::string& Caption, const std::string& Text,
                 TMessageIcon Icon) override;
  void ProcessMessages() override;

  // A message box request as handed to MessageBoxHook.
  struct TMessageBoxRequest {
    const void* Owner;
    std::string Caption;
    std::string Text;
    TMessageIcon Icon;
  };
  // When set, message boxes go here instead of the screen (tests record them).
  std::function<int(const TMessageBoxRequest&)> MessageBoxHook;

  // --- state, read by the tests and by the later parts of the window
  TRecorderState State() const { return FState; }
  bool CommandLineMode() const { return FCommandLineMode; }
  TDeviceManager* DeviceManager() const { return FDeviceManager.get(); }
  const std::vector<TDeviceRow>& DevicePanels() const { return FDevicePanels; }
  const std::vector<QCheckBox*>& DeviceCheckBoxes() const { return FDeviceCheckBoxes; }
  const std::vector<std::string>& CheckedDevices() const { return FCheckedDevices; }
  const std::vector<std::string>& ResultFiles() const { return FResultFiles; }
  // The player of result file I, or null.
  IMediaPlayer* PlayerOf(size_t I) const { return I < FPlayers.size() ? FPlayers[I].get() : nullptr; }
  const std::string& ResultName() const { return FResultName; }
  int FileCounter() const { return FFileCounter; }
  const std::string& SettingsFile() const { return FSettingsFile; }
  const std::string& ErrorLogFile() const { return FErrorLogFile; }

  QTimer* tmrDevices = nullptr;
  QTimer* tmrUpdateVolume = nullptr;
  QTimer* tmrAmplitude = nullptr;
  QTimer* tmrProgress = nullptr;
  QTimer* tmrClose = nullptr;

Q_SIGNALS:
  // The window has accepted a close and finished FormDestroy: the program ends.
  void Closed();

protected:
  void closeEvent(QCloseEvent* Event) override;

  // The fields are open to subclasses: the later parts of the window (the
  // host channel, playback) and the tests build on them.
  void BuildRow(int Index, TDevice* Device);
  void ClearRows();
  // Wiring of the controls (UMainWiring.cpp).
  void Connect();
  void ConnectRow(const TDeviceRow& Row);
  // The logo's hint and whether the sound settings link shows (UMainLinks.cpp).
  void SetUpLinks();
  // Ticks a row's box and runs its click handler, raising into the caller.
  void TickFromCode(QCheckBox* Box);
  // Whether the host program of the command-line mode is running.
  bool HostRunning() const;
  // Started for a host (also after its quit has ended the command-line
  // mode) and not on the screen.
  bool HiddenService() const { return !FStartup.Args.empty() && !isVisible(); }

  TMainStartup FStartup;
  std::string FSettingsFile;
  std::string FErrorLogFile;
  TfrmErrors* FErrorsWindow = nullptr;

  // Operating-system flags, from the version the system reports.
  bool FIsWinNT = false;
  bool FIsWin2000 = false;
  bool FIsWinXP = false;
  bool FIsVista = false;

  TRecorderState FState = ssIdle;
  int FFileCounter = 0;
  std::string FResultName;
  int FShowFlags = 0;
  bool FCommandLineMode = false;
  std::chrono::system_clock::time_point FStartTime{};
  std::string FInitDir;   // initial folder of the save dialog

  std::unique_ptr<TDeviceManager> FDeviceManager;
  std::vector<TDeviceRow> FDevicePanels;
  std::vector<QCheckBox*> FDeviceCheckBoxes;
  std::vector<std::string> FCheckedDevices;
  std::vector<std::string> FResultFiles;
  // Beside FResultFiles, entry for entry as far as it reaches: each result
  // file's player, or null.
  std::vector<std::unique_ptr<IMediaPlayer>> FPlayers;
  // Makes the player of a result file (tests put stand-ins in).
  std::function<std::unique_ptr<IMediaPlayer>()> FMakePlayer = [] { return std::make_unique<TMediaPlayer>(); };
  // Merging takes the files from their players for its time.
  void ClosePlayers();
  void ReopenPlayers();

  // Whether a close may go ahead now (UMainClose.cpp holds every rule).
  TCloseGate FCloseGate;
  // A stop or post-processing under way, for as long as it lives: it serves
  // the window and the host between its steps, and meanwhile nothing new
  // begins (record, play and convert are unavailable) and a close waits.
  // Nests; the controls follow when the outermost one ends.
  class TWork {
  public:
    explicit TWork(TfrmMain& Form);
    ~TWork();
    TWork(const TWork&) = delete;
    TWork& operator=(const TWork&) = delete;

  private:
    TfrmMain& FForm;
    std::optional<TCloseGate::TBusy> FBusy;
  };
  bool Working() const { return FCloseGate.Busy(); }
  int FMinHeight = 0;
  std::function<void(const std::string&)> FPreviousHandler;
  THostChannel* FHostChannel = nullptr;  // a child of the window
};

