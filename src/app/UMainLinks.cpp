// The links that lead out of the window and the save dialog: the folder of
// the recordings, the help document, the desktop's sound settings, the
// companion player and the maker's site. Web pages and folders go through
// QDesktopServices (xdg-open on a desktop; tests put a URL handler in its
// place); programs are started from their argv, never through a shell.
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <optional>

#include "ULinkLabel.h"
#include "ULinks.h"
#include "UMain.h"
#include "UPaths.h"
#include "USettings.h"
#include "UTagged.h"
#include "os/UFileSystem.h"
#include "ui_UMain.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Never with a fragment: xdg-open drops it on several desktops.
void OpenLocal(const std::string& Name) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(Name))); }

// The first sound settings tool on the PATH, with its full name; none when
// nothing is installed.
std::optional<TSoundSettingsTool> FindSoundSettingsTool() {
  for (const TSoundSettingsTool& T : SoundSettingsTools()) {
    const QString Found = QStandardPaths::findExecutable(Q(T.Program));
    if (!Found.isEmpty()) return TSoundSettingsTool{Found.toStdString(), T.Args};
  }
  return std::nullopt;
}

bool StartDetached(const std::string& Program, const std::vector<std::string>& Args,
                   const std::string& Folder = std::string()) {
  QStringList List;
  for (const auto& A : Args) List << Q(A);
  return QProcess::startDetached(Q(Program), List, Q(Folder));
}

}  // namespace

void TfrmMain::SetUpLinks() {
  ui->imgBrenwick->setToolTip(QString::fromUtf8(MakerSite()));
  // Hidden rather than dead when the desktop offers no settings program.
  ui->lblSoundSettings->setVisible(FindSoundSettingsTool().has_value());
}

void TfrmMain::ASelectFileNameExecute() {
  Tagged("UMain.@115-817@: ", [&] {
    QFileDialog SaveDialog(this);
    SaveDialog.setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog.setWindowTitle(QString::fromUtf8("Сохранить как"));
    SaveDialog.setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog.setDefaultSuffix(QStringLiteral("wav"));
    SaveDialog.setNameFilter(QStringLiteral("Wav files (*.wav)"));
    // A taken name never gets overwritten: the recording takes the next free
    // number instead, so there is nothing to confirm.
    SaveDialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!FInitDir.empty()) SaveDialog.setDirectory(Q(FInitDir));
    if (SaveDialog.exec() != QDialog::Accepted) return;
    const QStringList Names = SaveDialog.selectedFiles();
    if (Names.isEmpty()) return;
    const std::string Name = QDir::cleanPath(Names.front()).toStdString();
    FInitDir = FolderOfFileName(Name);
    ui->edtFileName->setText(Q(os::NativeName(Name)));
  });
}

void TfrmMain::lblOpenFolderClick() {
  Tagged("UMain.@113-341@: ", [&] {
    OpenLocal(FolderToOpen(ui->edtFileName->text().toStdString(), FStartup.RecordsDir));
  });
}

void TfrmMain::lblHelpClick() {
  Tagged("UMain.@126-837@: ", [&] {
    if (!FStartup.HelpFile.empty()) OpenLocal(FStartup.HelpFile);
  });
}

void TfrmMain::Label4Click() {
  Tagged("UMain.@127-314@: ", [&] {
    if (!FStartup.HelpFile.empty()) OpenLocal(HelpPage(FStartup.HelpFile, HelpMp3JumpPage));
  });
}

void TfrmMain::lblSoundSettingsClick() {
  Tagged("UMain.@129-656@: ", [&] {
    if (const auto Tool = FindSoundSettingsTool()) StartDetached(Tool->Program, Tool->Args);
  });
}

void TfrmMain::lblDeviceNotFoundClick() {
  Tagged("UMain.@38-887@: ", [&] {
    std::string Folder = FStartup.CompanionFolder.empty() ? ProgramDir() : FStartup.CompanionFolder;
    if (Folder.back() != '/') Folder += '/';
    const std::string Player = Folder + os::ExecutableFileName(CompanionPlayerName);
    if (FileExists(Player) && FileExists(Folder + CompanionDevicesFile)) {
      StartDetached(Player, {CompanionDevicesFile}, Folder);
    } else if (!FStartup.HelpFile.empty()) {
      // Without the maker's player, the help page on devices says what to check.
      OpenLocal(HelpPage(FStartup.HelpFile, HelpDevicesPage));
    }
  });
}

void TfrmMain::imgBrenwickClick() {
  Tagged("UMain.@117-93@: ", [&] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(MakerSite()))); });
}
