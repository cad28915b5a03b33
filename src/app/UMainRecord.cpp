// Recording control: starting every ticked device at once, naming the files,
// stopping and collecting them, then merging and MP3 conversion.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QCheckBox>
#include <QSlider>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "UActionLink.h"
#include "UApplicationEvents.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "UErrors.h"
#include "ULog.h"
#include "UMain.h"
#include "UMerge.h"
#include "UMp3.h"
#include "UPaths.h"
#include "URecordNames.h"
#include "UTagged.h"
#include "ui_UMain.h"
#include "os/USystem.h"
#include "os/UFileSystem.h"

namespace {

// How long a stop waits for the devices' threads to complete their files.
constexpr auto StopCollectLimit = std::chrono::seconds(5);

// What the box at the stop says about devices whose recording went wrong.
std::string RecordingProblemsText(const std::vector<std::string>& Missing, const std::vector<std::string>& CutShort) {
  std::string Text;
  auto List = [&](const char* Heading, const std::vector<std::string>& Names) {
    if (Names.empty()) return;
    if (!Text.empty()) Text += "\n\n";
    Text += Heading;
    for (const auto& Name : Names) Text += "\n" + Name;
  };
  List("Не удалось сохранить запись с устройств:", Missing);
  List("Запись прервана, файлы сохранены не полностью:", CutShort);
  return Text + "\n\nПодробности в журнале Vocatra.Log.";
}

std::tm LocalNow() {
  return os::LocalTime(std::time(nullptr));
}

}  // namespace

TfrmMain::TWork::TWork(TfrmMain& Form) : FForm(Form) {
  FBusy.emplace(Form.FCloseGate);
  FForm.UpdateControls();
}

TfrmMain::TWork::~TWork() {
  FBusy.reset();  // a close that waited is posted now
  if (!FForm.Working()) RunGuarded([this] { FForm.UpdateControls(); });
}

bool TfrmMain::StartRecord() {
  return TaggedLogged("UMain.@110-436@: ", "TfrmMain StartRecord: ", [&] {
    Log().Write("TfrmMain StartRecord");
    // Not inside a stop or post-processing (their turns of the event loop
    // serve the host and the window): the recording would take over the
    // result list they are filling and run on after them, stopped by nobody.
    if (Working()) {
      Log().Write("TfrmMain StartRecord: a stop or post-processing is under way");
      return false;
    }
    ClearResultFiles();
    if (FErrorsWindow) FErrorsWindow->Memo->clear();

    std::string N = NormaliseRecordName(ui->edtFileName->text().toStdString(), FStartup.RecordsDir, LocalNow());
    ui->edtFileName->setText(QString::fromStdString(os::NativeName(N)));

    UpdateCheckedDevices(&FCheckedDevices);
    if (FCheckedDevices.empty()) return false;

    // "sub/talk" goes below the records folder, which need not have that
    // folder yet. One that cannot be made shows as the devices' failure to
    // create their files.
    const std::string Folder = ExtractFilePath(N);
    if (!Folder.empty() && !ForceDirectories(Folder))
      Log().Write("TfrmMain StartRecord: cannot create the folder " + Folder);

    FDeviceManager->SuspendAll();
    // One start instant for every device, a little ahead: their files begin
    // together. It does not wait for a stream whose clock is not known yet
    // (one just opened by a launch or a rebuilt list needs a few seconds):
    // its frames wait in its take and are placed once it is, so what is said
    // right after the click is there.
    const REFERENCE_TIME StartAt = RecordingInstant();
    // The devices handed a name so far: a start that fails partway takes
    // them back, so that no device goes on writing a file nobody collects
    // and none stays paused. Every name is handed over while the devices
    // are paused and only then are they resumed: however long this thread
    // is held up in between, no frame after the start instant is missed.
    std::vector<TDevice*> Started;
    try {
      if (FCheckedDevices.size() == 1) {
        if (TDevice* Device = FDeviceManager->DeviceByID(FCheckedDevices.front())) {
          N = MakeDeviceFileName(N, false, FFileCounter, FResultName, FileExists);
          Log().Write("TfrmMain StartRecord: Device.RecThread.FileName := " + N);
          Started.push_back(Device);
          Device->StartRecording(N, StartAt);
          ui->edtFileName->setText(QString::fromStdString(os::NativeName(N)));
        }
      } else {
        // Names in ascending device order; devices started from the last one
        // down, each with the name made for its position.
        std::vector<std::string> Names;
        for (int I = 0; I < FDeviceManager->Count(); ++I)
          if (FDeviceManager->Checked(I))
            Names.push_back(MakeDeviceFileName(N, true, FFileCounter, FResultName, FileExists));
        for (int I = FDeviceManager->Count() - 1; I >= 0; --I) {
          TDevice* Device = FDeviceManager->Devices(I);
          if (!FDeviceManager->Checked(I) || !Device || Names.empty()) continue;
          const std::string Name = Names.back();
          Log().Write("TfrmMain StartRecord: FileName := " + Name);
          Started.push_back(Device);
          Device->StartRecording(Name, StartAt);
          Names.pop_back();
        }
      }
      for (TDevice* Device : Started) Device->Resume();
    } catch (...) {
      RollBackStart(Started);
      throw;
    }

    FStartTime = std::chrono::system_clock::now();
    ui->lblTime->setText(QStringLiteral("00:00:00"));
    SetState(ssRecording);
    return true;
  });
}

void TfrmMain::RollBackStart(const std::vector<TDevice*>& Started) {
  // Each step on its own: a failing device must not keep the others from
  // being taken back. The error that made the start fail is the one reported.
  auto Quietly = [](const char* What, const std::function<void()>& Step) {
    try {
      Step();
    } catch (const std::exception& E) {
      Log().Write(std::string("TfrmMain StartRecord: ") + What + ": " + E.what());
    }
  };
  for (TDevice* Device : Started) Quietly("StopRecording", [&] { Device->StopRecording(); });
  for (TDevice* Device : Started) {
    Quietly("GetRecordedFiles", [&] {
      std::vector<std::string> Files;
      Device->GetRecordedFiles(&Files);
      for (const auto& F : Files)
        if (FileExists(F) && std::remove(F.c_str()) != 0) Log().Write("TfrmMain StartRecord: cannot delete " + F);
    });
  }
  FResultName.clear();
  Quietly("ResumeAll", [&] { FDeviceManager->ResumeAll(); });
}

void TfrmMain::StopRecord() {
  TaggedLogged("UMain.@111-740@: ", "TfrmMain StopRecord: ", [&] {
    Log().Write("TfrmMain StopRecord");
    if (FState != ssRecording) return;
    // From here to its warning at the end, nothing new begins.
    TWork Work(*this);
    const bool PostProcess = !FCommandLineMode;
    SetState(ssIdle);

    // Every device is told to stop, at one instant, before any is waited
    // for, so their threads close their files side by side and together.
    const std::vector<std::string> Ids = FCheckedDevices;
    const REFERENCE_TIME StopAt = RecordingInstant();
    for (const auto& Id : Ids)
      if (TDevice* Device = FDeviceManager->DeviceByID(Id)) Device->StopRecording(StopAt);
    std::vector<std::string> Missing;  // devices that left no file
    std::vector<std::string> CutShort;  // devices whose file ends early
    // A thread completes its file within a second of the stop instant, even
    // when its endpoint delivers nothing; one held up longer (in a write
    // that does not return) is not waited for: its file counts as cut short
    // and is left out of the results, which must not read a file still
    // being written.
    const auto Deadline = std::chrono::steady_clock::now() + StopCollectLimit;
    for (const auto& Id : Ids) {
      if (TDevice* Device = FDeviceManager->DeviceByID(Id)) {
        std::vector<std::string> Files;
        if (!Device->GetRecordedFiles(&Files, Deadline)) {
          Log().Write("TfrmMain StopRecord: " + Id + " has not completed its file");
          CutShort.push_back(GetDisplayName(Device->GetName()));
          continue;
        }
        bool Any = false;
        for (const auto& F : Files) {
          if (!FileExists(F)) continue;
          FResultFiles.push_back(F);
          Any = true;
        }
        if (!Any) {
          Log().Write("TfrmMain StopRecord: no file from " + Id);
          Missing.push_back(GetDisplayName(Device->GetName()));
        } else if (Device->RecThread().FileFailureCount() > 0) {
          CutShort.push_back(GetDisplayName(Device->GetName()));
        }
      }
    }

    const bool Problems = !Missing.empty() || !CutShort.empty();
    if (Problems) ui->lblErrors->setVisible(true);
    if (PostProcess) {
      if (ui->rbSingleFile->isChecked()) {
        std::string Merged = MergeResultFiles();
        FResultFiles.clear();
        if (!Merged.empty()) FResultFiles.push_back(Merged);
      }
      if (ui->cbMp3->isChecked()) ConvertToMp3(&FResultFiles, false);
      CreatePlayersForResultFiles();
    }

    SetState(ssIdle);
    UpdateControls();
    FDeviceManager->ResumeAll();
    // Said once every step is done, the results in place and the devices
    // running again. (In command-line mode the host gets the names of the
    // files there are, and lblErrors shows when the window does.)
    if (PostProcess && Problems)
      MessageBox(this, "Внимание", RecordingProblemsText(Missing, CutShort), TMessageIcon::Warning);
  });
}

void TfrmMain::ARecordExecute() {
  Tagged("UMain.@108-381@: ", [&] { StartRecord(); });
}

void TfrmMain::AStopRecordExecute() {
  Tagged("UMain.@109-612@: ", [&] { StopRecord(); });
}

std::string TfrmMain::MergeResultFiles() {
  return Tagged("UMain.@39-827@: ", [&]() -> std::string {
    if (FState != ssIdle || FResultFiles.empty()) return {};
    if (FResultFiles.size() == 1) return FResultFiles.front();

    SetState(ssTotaling);
    ClosePlayers();
    // Whatever became of the merge: the players take their files again (an
    // error there ends the merge, as one in the merge does) and the window is
    // idle again.
    auto ReopenAfterMerge = [&] {
      try {
        ReopenPlayers();
      } catch (...) {
        SetState(ssIdle);
        throw;
      }
      SetState(ssIdle);
    };
    std::string Result;
    try {
      // The merge serves the window: it works on its own copy of the names,
      // and on the box's text made into a full name as a recording makes it
      // (the convert action may come after the text was edited).
      const std::vector<std::string> Files = FResultFiles;
      const std::string Base =
          NormaliseRecordName(ui->edtFileName->text().toStdString(), FStartup.RecordsDir, LocalNow());
      const std::string Merged = MergeWavFiles(Files, GetUniqueFileName(Base), true, *this);
      if (!Merged.empty() && FileExists(Merged)) Result = Merged;
    } catch (...) {
      ReopenAfterMerge();
      throw;
    }
    ReopenAfterMerge();
    return Result;
  });
}

void TfrmMain::ConvertToMp3(std::vector<std::string>* List, bool KeepNames) {
  Tagged("UMain.@37-492@: ", [&] {
    if (!List) return;
    SetState(ssConverting);
    try {
      // The encoder serves the window while it runs: walk a copy, and put a
      // name back only where the list still holds the file converted.
      const std::vector<std::string> Names = *List;
      for (size_t I = 0; I < Names.size(); ++I) {
        const std::string& Entry = Names[I];
        if (Entry.empty() || !FileExists(Entry)) continue;
        const int Kbps = BitRates.at(static_cast<size_t>(ui->sdrBitRate->value()));
        const std::string Mp3 = ConvertWavToMp3(Entry, Kbps, 44100, *this, FStartup.EncoderFolder);
        if (!KeepNames && !Mp3.empty() && FileExists(Mp3) && I < List->size() && (*List)[I] == Entry)
          (*List)[I] = Mp3;
      }
    } catch (...) {
      SetState(ssIdle);
      throw;
    }
    SetState(ssIdle);
  });
}

void TfrmMain::AConvertExecute() {
  Tagged("UMain.@36-976@: ", [&] {
    TWork Work(*this);
    const std::vector<std::string> Before = FResultFiles;
    std::vector<std::string> Copy = Before;
    if (ui->rbSingleFile->isChecked()) {
      const std::string Merged = MergeResultFiles();
      Copy.clear();
      if (!Merged.empty()) Copy.push_back(Merged);
      // The per-device files are gone once merged: from now on the results
      // are the merged file, with a player of its own, or the list would name
      // files that do not exist.
      if (!Merged.empty() && Before.size() > 1 && FResultFiles == Before) {
        FResultFiles = {Merged};
        FPlayers.clear();
        CreatePlayersForResultFiles();
        UpdateControls();
      }
    }
    ConvertToMp3(&Copy, false);
    MessageBox(this, "Конвертирование", "Конвертирование завершено.", TMessageIcon::Information);
  });
}
