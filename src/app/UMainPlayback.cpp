// Playback of the result files: a player per file, all started together, a
// time line that follows the first file and seeks where it is pressed, and
// the end of the first file ending playback.
#include <QAction>
#include <QLabel>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "UActionLink.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "UGauge.h"
#include "ULog.h"
#include "UMain.h"
#include "UPaths.h"
#include "UTagged.h"
#include "ui_UMain.h"

namespace {

// "hh:nn:ss" of a number of seconds, hours counted 00-23 as a time of day.
QString FormatSeconds(long long S) {
  if (S < 0) S = 0;
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%02lld:%02lld:%02lld", (S / 3600) % 24, (S / 60) % 60, S % 60);
  return QString::fromLatin1(Buf);
}

int ClampToInt(int64_t V) { return static_cast<int>(std::clamp<int64_t>(V, INT_MIN, INT_MAX)); }

// Num ÷ Den (Den > 0) to the nearest integer, halves to the even neighbour.
int64_t DivideRoundingHalfToEven(int64_t Num, int64_t Den) {
  int64_t Q = Num / Den, R = Num % Den;
  if (R < 0) {  // toward minus infinity, so that 0 <= R < Den
    --Q;
    R += Den;
  }
  const int64_t Twice = 2 * R;  // R < Den <= INT_MAX: no overflow
  if (Twice > Den || (Twice == Den && (Q & 1) != 0)) ++Q;
  return Q;
}

}  // namespace

void TfrmMain::CreatePlayersForResultFiles() {
  Log().Write("TfrmMain CreatePlayersForResultFiles");
  try {
    if (FPlayers.size() < FResultFiles.size()) FPlayers.resize(FResultFiles.size());
    for (size_t I = 0; I < FResultFiles.size(); ++I) {
      std::unique_ptr<IMediaPlayer> Player = FMakePlayer();
      Player->SetFileName(FResultFiles[I]);
      Player->Open();
      FPlayers[I] = std::move(Player);  // frees the one it had
      if (I == 0) ui->guaProgress->SetMaxValue(ClampToInt(FPlayers[0]->Length()));
    }
  } catch (const std::exception& E) {
    // The files before the one that failed keep their new players.
    Log().Write(std::string("TfrmMain CreatePlayersForResultFiles: ") + E.what());
  }
}

void TfrmMain::ClearResultFiles() {
  Tagged("UMain.@125-365@: ", [&] {
    FPlayers.clear();
    FResultFiles.clear();
    FResultName.clear();
  });
}

void TfrmMain::ClosePlayers() {
  for (auto& Player : FPlayers)
    if (Player) Player->Close();
}

void TfrmMain::ReopenPlayers() {
  for (size_t I = 0; I < FPlayers.size(); ++I) {
    if (!FPlayers[I]) continue;
    // A merge that succeeded has deleted the files it merged: their players
    // have nothing left to play and go.
    if (!FileExists(FPlayers[I]->FileName())) {
      FPlayers[I].reset();
      continue;
    }
    FPlayers[I]->Open();
  }
}

void TfrmMain::APlayExecute() {
  Tagged("UMain.@121-672@: ", [&] {
    // Without the first file's player nothing would play and nothing would
    // end the playing state.
    if (FState == ssPlaying || FResultFiles.empty() || !PlayerOf(0)) return;
    {
      TPlayTogether Together;
      for (size_t I = 0; I < FResultFiles.size(); ++I)
        if (IMediaPlayer* Player = PlayerOf(I)) Player->Play();
    }
    SetState(ssPlaying);
  });
}

void TfrmMain::AStopPlayExecute() {
  Tagged("UMain.@122-227@: ", [&] {
    if (FState != ssPlaying) return;
    {
      TPlayTogether Together;
      for (size_t I = 0; I < FResultFiles.size(); ++I)
        if (IMediaPlayer* Player = PlayerOf(I)) Player->Stop();
    }
    SetState(ssIdle);
  });
}

void TfrmMain::pbrPlayMouseDown(Qt::MouseButton, int X, int) {
  Tagged("UMain.@123-570@: ", [&] {
    if (FResultFiles.empty()) return;
    const bool WasPlaying = FState == ssPlaying;
    const int Width = ui->pnlTimeLine->width();
    if (Width <= 0) return;
    const int64_t Target = DivideRoundingHalfToEven(int64_t{X} * ui->guaProgress->MaxValue(), Width);
    // Every player goes to the same place, whatever its own length, and
    // those that were playing are heard from there together.
    TPlayTogether Together;
    for (size_t I = 0; I < FResultFiles.size(); ++I) {
      if (IMediaPlayer* Player = PlayerOf(I)) {
        Player->SetPosition(Target);
        if (WasPlaying) Player->Play();
      }
    }
  });
}

void TfrmMain::tmrProgressTimer() {
  Tagged("UMain.@124-254@: ", [&] {
    if (FState == ssRecording) {
      const auto Span = std::chrono::system_clock::now() - FStartTime;
      ui->lblTime->setText(FormatSeconds(std::chrono::duration_cast<std::chrono::seconds>(Span).count()));
      // A file that cannot be written shows while the recording goes on, not
      // only when it stops.
      if (!ui->lblErrors->isVisibleTo(this))
        for (const auto& Id : FCheckedDevices)
          if (TDevice* Device = FDeviceManager->DeviceByID(Id); Device && Device->RecThread().FileFailureCount() > 0)
            ui->lblErrors->setVisible(true);
    } else if (FState == ssPlaying) {
      ui->lblTime->setText(FormatSeconds(ui->guaProgress->Progress() / 1000) + QStringLiteral(" | ") +
                           FormatSeconds(ui->guaProgress->MaxValue() / 1000));
    }
    // Only the first file drives the time line, and its end ends playback
    // for all (the stop acts only while playing).
    IMediaPlayer* First = FResultFiles.empty() ? nullptr : PlayerOf(0);
    if (First && First->Mode() != mpNotReady) {
      const int64_t Position = First->Position();
      ui->guaProgress->SetProgress(ClampToInt(Position));
      if (Position >= First->Length()) ExecuteAction(ui->AStopPlay);
    }
  });
}
