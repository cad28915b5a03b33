// Start-up and shut-down of the main window: construction, FormCreate,
// FormDestroy, the settings file and the rules for closing.
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>

#include "UActionLink.h"
#include "UApplicationEvents.h"
#include "UDeviceManager.h"
#include "ULog.h"
#include "UMain.h"
#include "USettings.h"
#include "UTagged.h"
#include "ui_UMain.h"
#include "os/UFileSystem.h"

#ifndef VOCATRA_PRODUCT_VERSION
#error "VOCATRA_PRODUCT_VERSION must come from the build"
#endif
#ifndef VOCATRA_FILE_VERSION
#error "VOCATRA_FILE_VERSION must come from the build"
#endif

// The build supplies both version strings, and the #error checks above stop the build if either
// macro is missing.
const char* ProductVersion() { return VOCATRA_PRODUCT_VERSION; }
const char* FileVersion() { return VOCATRA_FILE_VERSION; }

namespace {

// Timers of the window, in milliseconds.
constexpr int DevicesInterval = 2000;
constexpr int UpdateVolumeInterval = 500;
constexpr int AmplitudeInterval = 50;
constexpr int ProgressInterval = 200;
constexpr int CloseInterval = 10000;
// How far the links of the device area move up when the save panel is hidden.
constexpr int CommandLineLinkShift = 56;

// The timer is created stopped and has Owner as its Qt parent, so it is deleted with the window;
// starting it is up to the caller.
QTimer* MakeTimer(QObject* Owner, const char* Name, int Interval) {
  auto* T = new QTimer(Owner);
  T->setObjectName(Name);
  T->setInterval(Interval);
  return T;
}

}  // namespace

// The close gate's callback posts the close to the event loop with no delay, so the window closes
// after the code that released the gate has returned rather than inside it.
TfrmMain::TfrmMain(TMainStartup Startup, QWidget* Parent)
    : QWidget(Parent),
      ui(new Ui::TfrmMain),
      FStartup(std::move(Startup)),
      FCloseGate([this] { QTimer::singleShot(0, this, [this] { close(); }); }) {
  ui->setupUi(this);
  FSettingsFile = FStartup.ExeDir + SettingsFileName;
  FErrorLogFile = FStartup.ExeDir + "Vocatra_Error.log";
  // The handler that was in place is kept, and the destructor restores it only after FormDestroy,
  // so an error while saving still reaches this window.
  FPreviousHandler = SetApplicationExceptionHandler([this](const std::string& M) { ApplicationEventsException(M); });

  // The timers must exist before Connect wires their timeouts. Here only tmrProgress starts;
  // FormCreate starts the rest, and tmrClose only in command-line mode.
  tmrDevices = MakeTimer(this, "tmrDevices", DevicesInterval);
  tmrUpdateVolume = MakeTimer(this, "tmrUpdateVolume", UpdateVolumeInterval);
  tmrAmplitude = MakeTimer(this, "tmrAmplitude", AmplitudeInterval);
  tmrProgress = MakeTimer(this, "tmrProgress", ProgressInterval);
  tmrClose = MakeTimer(this, "tmrClose", CloseInterval);

  Connect();
  SetUpLinks();

  tmrProgress->start();  // runs for the window's whole life
  RunGuarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
  // FormDestroy runs at most once: if the close gate already marks the window as destroyed, only
  // the handler and ui are released here.
  if (!FCloseGate.Destroyed()) {
    FCloseGate.BeginDestroy();
    RunGuarded([this] { FormDestroy(); });
    FCloseGate.EndDestroy();
  }
  SetApplicationExceptionHandler(std::move(FPreviousHandler));
  delete ui;
}

void TfrmMain::FormCreate() {
  Tagged("UMain.@95-576@: ", [&] {
    Log().Write("Main form creating");

    const TOSVersionInfo& V = FStartup.Version;
    // For example, version 5.1 sets FIsWinXP, 5.0 sets FIsWin2000 and any 6.x sets FIsVista; only
    // the platform ID decides FIsWinNT.
    FIsWinNT = V.PlatformId == VER_PLATFORM_WIN32_NT;
    FIsWin2000 = V.MajorVersion == 5 && V.MinorVersion == 0;
    FIsWinXP = V.MajorVersion == 5 && V.MinorVersion == 1;
    FIsVista = V.MajorVersion == 6;

    ui->edtFileName->clear();
    FState = ssIdle;
    FFileCounter = 0;
    FResultName.clear();
    FShowFlags = 0;
    FDeviceManager = std::make_unique<TDeviceManager>();
    ClearRows();
    FCheckedDevices.clear();
    FResultFiles.clear();

    UpdateDeviceList(false);

    FCommandLineMode = !FStartup.Args.empty();
    FMinHeight = MinHeight;
    if (!FCommandLineMode) {
      setWindowTitle(QStringLiteral("Kelto Vocatra ") + QString::fromLatin1(ProductVersion()));
    } else {
      setWindowTitle(QStringLiteral("Kelto Vocatra [%1]").arg(QString::fromStdString(FStartup.Args.front())));
      ui->btnClose->setVisible(true);
      ui->pnlSave->setVisible(false);
      // With the save panel hidden, the minimum height drops by that panel's height: 513 - 170 =
      // 343.
      FMinHeight = MinHeight - SavePanelHeight;
      tmrClose->start();
      ui->lblShortHelp->setText(QString::fromUtf8("Отметьте устройства с которых нужно записывать звук"));
      for (QWidget* W : {static_cast<QWidget*>(ui->lblDeviceNotFound), static_cast<QWidget*>(ui->lblSoundSettings),
                         static_cast<QWidget*>(ui->lblErrors)})
        W->move(W->x(), W->y() - CommandLineLinkShift);
    }
    setMinimumSize(MinWidth, FMinHeight);

    TIniFile Ini(FSettingsFile);
    // Without a primary screen the minimum size is used for the centring, so Left becomes (540 -
    // 540) / 2 = 0, and in command-line mode Top becomes (343 - 578) / 2 = -117.
    QSize Screen(MinWidth, FMinHeight);
    if (QScreen* S = QGuiApplication::primaryScreen()) Screen = S->size();
    TAppSettings Saved = ReadAppSettings(Ini, Screen.width(), Screen.height(), FCommandLineMode);
    move(Saved.Left, Saved.Top);
    resize(Saved.Width, Saved.Height);
    FInitDir = Saved.InitDir;
    {
      // The slider clamps to 0..10; a change relabels, raising into this
      // handler rather than on its own.
      const int Before = ui->sdrBitRate->value();
      {
        const QSignalBlocker Quiet(ui->sdrBitRate);
        ui->sdrBitRate->setValue(Saved.BitRate);
      }
      // For example, a stored 12 is clamped to 10; from 7 the value differs and the handler runs
      // once, and any error it raises leaves through FormCreate. A stored 7 with the slider at 7
      // calls nothing.
      if (ui->sdrBitRate->value() != Before) sdrBitRateChange();
    }

    std::vector<std::string> SavedIds = SplitCheckedDevices(Saved.CheckedDevices);
    bool AnySelected = false;
    // Each matched ID is erased from SavedIds, so after the loop only the saved IDs that no listed
    // device carried are left for KeepTicked.
    for (int I = 0; I < FDeviceManager->Count(); ++I) {
      const QString Id = QString::fromStdString(FDeviceManager->Devices(I)->GetID());
      auto Match = std::find_if(SavedIds.begin(), SavedIds.end(), [&](const std::string& S) {
        return Id.compare(QString::fromStdString(S), Qt::CaseInsensitive) == 0;
      });
      if (Match == SavedIds.end()) continue;
      SelectDevice(I);
      AnySelected = true;
      SavedIds.erase(Match);
    }
    // The default device is ticked only when no saved ID matched and the manager's default index
    // is not negative.
    if (!AnySelected && FDeviceManager->DefaultIndex() >= 0) SelectDevice(FDeviceManager->DefaultIndex());
    // A saved endpoint that is not listed yet (the server not up, or still
    // publishing its devices) or not now (unplugged) stays ticked for when it
    // comes, and is saved again.
    FDeviceManager->KeepTicked(SavedIds);

    // ReadAppSettings already returns false for Mp3 in command-line mode.
    ui->cbMp3->setChecked(FCommandLineMode ? false : Saved.Mp3);

    // The polling timers start after the selection is restored, so their first timeout sees it.
    tmrDevices->start();
    tmrUpdateVolume->start();
    tmrAmplitude->start();

    UpdateControls();
    // The controls that follow the window's width are kept in place by the
    // form's layouts.
  });
}

void TfrmMain::FormDestroy() {
  Tagged("UMain.@96-498@: ", [&] {
    // These three timers stop before the recording or playback is ended and the settings are
    // written; tmrProgress and tmrClose keep running.
    tmrDevices->stop();
    tmrUpdateVolume->stop();
    tmrAmplitude->stop();

    if (FState == ssRecording) StopRecord();
    else if (FState == ssPlaying) ExecuteAction(ui->AStopPlay);

    TIniFile Ini(FSettingsFile);
    TAppSettings S;
    S.Left = x();
    S.Top = y();
    S.Width = width();
    S.Height = height();
    // The folder of the name box's text is saved; a name with no "/" gives an empty InitDir.
    S.InitDir = FolderOfFileName(os::PortableName(ui->edtFileName->text().toStdString()));
    S.Mp3 = ui->cbMp3->isChecked();
    S.BitRate = ui->sdrBitRate->value();
    // All ticks, also those of endpoints that are not listed now.
    S.CheckedDevices = JoinCheckedDevices(FDeviceManager ? FDeviceManager->TickedIds() : FCheckedDevices);
    WriteAppSettings(Ini, S);
    Ini.UpdateFile();

    ClearResultFiles();

    FCheckedDevices.clear();
    ClearRows();
    FDeviceManager.reset();
    FDeviceCheckBoxes.clear();
  });
}
