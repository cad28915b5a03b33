// The control states: which buttons, labels and panels are visible and
// available in each recorder state, and the option clicks that change them.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>

#include "UActionLink.h"
#include "UMain.h"
#include "UMp3.h"
#include "UTagged.h"
#include "ui_UMain.h"

void TfrmMain::SetState(TRecorderState State) {
  Tagged("UMain.@107-805@: ", [&] {
    // An unchanged state returns without recomputing the controls.
    if (State == FState) return;
    FState = State;
    UpdateControls();
  });
}

void TfrmMain::UpdateControls() {
  Tagged("UMain.@106-795@: ", [&] {
    TControlInputs In;
    // Outside command-line mode the buttons always show; in it, only when bit 1 of FShowFlags is
    // set.
    In.ShowButtons = (FShowFlags & 1) != 0 || !FCommandLineMode;
    // Refreshed from the device manager first, so CheckedCount matches the rows ticked now.
    UpdateCheckedDevices(&FCheckedDevices);
    In.State = FState;
    In.CheckedCount = static_cast<int>(FCheckedDevices.size());
    In.ResultCount = static_cast<int>(FResultFiles.size());
    In.FirstResult = FResultFiles.empty() ? std::string() : FResultFiles.front();
    In.Working = Working();
    In.FirstHasPlayer = PlayerOf(0) != nullptr;
    // ComputeControlStates turns these inputs into every flag used below; the rest of this method
    // only applies them.
    const TControlStates O = ComputeControlStates(In);

    SetActionAvailable(ui->ARecord, O.RecordEnabled);
    ui->ARecord->setVisible(O.RecordVisible);
    ui->AStopRecord->setVisible(O.StopRecordVisible);
    SetActionAvailable(ui->APlay, O.PlayEnabled);
    ui->APlay->setVisible(O.PlayVisible);
    ui->AStopPlay->setVisible(O.StopPlayVisible);
    ui->rbSingleFile->setEnabled(O.RadiosEnabled);
    ui->rbMultiplyFiles->setEnabled(O.RadiosEnabled);
    // Only ever selects the single-file option; it never switches back to multiple files.
    if (O.SelectSingleFile) ui->rbSingleFile->setChecked(true);
    SetActionAvailable(ui->AConvert, O.ConvertEnabled);
    ui->lblRecording->setVisible(O.RecordingLabelVisible);
    ui->pnlTimeLine->setVisible(O.TimeLineVisible);
    // One flag locks the device rows, the name box and its button together.
    ui->pnlDevices->setEnabled(O.DevicesEnabled);
    ui->edtFileName->setEnabled(O.DevicesEnabled);
    ui->btnFileName->setEnabled(O.DevicesEnabled);
    ui->lblConverting->setVisible(O.ConvertingLabelVisible);
    ui->lblTotaling->setVisible(O.TotalingLabelVisible);
  });
}

void TfrmMain::cbMp3Click() {
  // The option only changes what is available, so the click just recomputes the controls.
  Tagged("UMain.@114-818@: ", [&] { UpdateControls(); });
}

void TfrmMain::rbSingleFileClick() {
  Tagged("UMain.@118-67@: ", [&] { UpdateControls(); });
}

void TfrmMain::sdrBitRateChange() {
  Tagged("UMain.@119-60@: ", [&] { UpdateBitRateLabel(); });
}

void TfrmMain::UpdateBitRateLabel() {
  Tagged("UMain.@120-193@: ", [&] {
    const int Position = ui->sdrBitRate->value();
    // at() throws std::out_of_range for a slider position past the end of BitRates, inside the
    // tagged block.
    ui->lblBitRate->setText(QString::fromUtf8("%1 Кб/сек").arg(BitRates.at(static_cast<size_t>(Position))));
  });
}
