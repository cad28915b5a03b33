// The device rows: one per device of the manager, rebuilt when the set of
// capture endpoints changes, with the sliders and meters kept in step with
// the endpoints by the volume and level timers.
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

#include "UApplicationEvents.h"
#include "UDevice.h"
#include "UDeviceManager.h"
#include "UGauge.h"
#include "UMain.h"
#include "UTagged.h"
#include "ui_UMain.h"

namespace {

// The measures of a row: those of the row template of the form.
constexpr int RowCheckLeft = 8, RowCheckTop = 8, RowCheckHeight = 17;
constexpr int RowDescLeft = 28, RowDescTop = 32, RowDescHeight = 13;
constexpr int RowSliderTop = 2, RowSliderWidth = 27, RowSliderHeight = 53;
constexpr int RowMeterTop = 8, RowMeterWidth = 17, RowMeterHeight = 41;
constexpr int RowMeterRight = 8;                                     // meter at W - 25
constexpr int RowSliderLeftFromRight = 61;                           // slider at W - 61
constexpr int RowMeterGap = RowSliderLeftFromRight - RowMeterRight - RowMeterWidth - RowSliderWidth;  // 9 px
constexpr int RowTextRight = 64 - 61;                                // texts end 3 px before the slider

// Round to the nearest integer, halves to the even neighbour, for a value
// that is then clamped to 0..Max (NaN counts as 0).
int RoundClamped(double Value, int Max) {
  if (!(Value > 0)) return 0;
  if (Value >= Max) return Max;
  return static_cast<int>(std::nearbyint(Value));
}

}  // namespace

void TfrmMain::ClearRows() {
  for (TDeviceRow& R : FDevicePanels) delete R.Panel;
  FDevicePanels.clear();
  FDeviceCheckBoxes.clear();
}

void TfrmMain::UpdateCheckedDevices(std::vector<std::string>* List) {
  Tagged("UMain.@112-493@: ", [&] {
    if (!List) return;
    List->clear();
    if (!FDeviceManager) return;
    for (int I = 0; I < FDeviceManager->Count(); ++I)
      if (FDeviceManager->Checked(I)) List->push_back(FDeviceManager->Devices(I)->GetID());
  });
}

void TfrmMain::UpdateDeviceList(bool Force) {
  TaggedLogged("UMain.@97-285@: ", "TfrmMain UpdateDeviceList: ", [&] {
    if (!Force && (FState == ssRecording || !FDeviceManager->UpdateList())) return;
    UpdateCheckedDevices(&FCheckedDevices);
    ClearRows();
    for (int I = 0; I < FDeviceManager->Count(); ++I) BuildRow(I, FDeviceManager->Devices(I));
  });
}

void TfrmMain::BuildRow(int Index, TDevice* Device) {
  TDeviceRow R;
  R.Tag = Index;

  // Created hidden and shown once complete, so the scroll box lays it out once.
  R.Panel = new QFrame(ui->sbxDevicesContents);
  R.Panel->setObjectName(QStringLiteral("pnlDevice%1").arg(Index));
  R.Panel->hide();
  R.Panel->setProperty("Tag", Index);
  R.Panel->setFrameShape(QFrame::Panel);
  R.Panel->setFrameShadow(QFrame::Raised);
  R.Panel->setFixedHeight(DeviceRowHeight);

  R.CheckBox = new QCheckBox(QStringLiteral(" ") + QString::fromStdString(GetDisplayName(Device->GetName())), R.Panel);
  R.CheckBox->setObjectName(QStringLiteral("cbDeviceName%1").arg(Index));
  R.CheckBox->setProperty("Tag", Index);
  QFont Bold = R.CheckBox->font();
  Bold.setBold(true);
  R.CheckBox->setFont(Bold);
  R.CheckBox->setFixedHeight(RowCheckHeight + 2);

  R.Description = new QLabel(QString::fromStdString(Device->GetDescription()), R.Panel);
  R.Description->setObjectName(QStringLiteral("lblDeviceDesc%1").arg(Index));
  R.Description->setFixedHeight(RowDescHeight + 2);
  R.Description->setMinimumWidth(1);

  R.Meter = new TGauge(R.Panel);
  R.Meter->setObjectName(QStringLiteral("pbrLevel%1").arg(Index));
  R.Meter->SetVertical(true);
  R.Meter->SetForeColor(QColor(0x80, 0xC0, 0xF0));
  R.Meter->SetMinValue(0);
  R.Meter->SetMaxValue(100);
  R.Meter->setFixedSize(RowMeterWidth, RowMeterHeight);

  R.Volume = new QSlider(Qt::Vertical, R.Panel);
  R.Volume->setObjectName(QStringLiteral("sdrVolume%1").arg(Index));
  R.Volume->setProperty("Tag", Index);
  R.Volume->setRange(0, 100);
  R.Volume->setSingleStep(5);
  R.Volume->setPageStep(5);
  R.Volume->setTickPosition(QSlider::NoTicks);
  R.Volume->setFixedSize(RowSliderWidth, RowSliderHeight);
  R.Volume->setValue(0);
  FDevicePanels.push_back(R);

  // Texts stretch with the row; the slider and the meter keep to its right edge.
  auto* Row = new QHBoxLayout(R.Panel);
  Row->setContentsMargins(RowCheckLeft - 1, 0, RowMeterRight - 1, 0);
  Row->setSpacing(0);
  auto* Texts = new QVBoxLayout;
  Texts->setContentsMargins(0, RowCheckTop - 2, RowTextRight, 0);
  Texts->setSpacing(RowDescTop - RowCheckTop - RowCheckHeight - 2);
  Texts->addWidget(R.CheckBox);
  auto* DescRow = new QHBoxLayout;
  DescRow->setContentsMargins(RowDescLeft - RowCheckLeft, 0, 0, 0);
  DescRow->addWidget(R.Description);
  Texts->addLayout(DescRow);
  Texts->addStretch(1);
  Row->addLayout(Texts, 1);
  auto* SliderBox = new QVBoxLayout;
  SliderBox->setContentsMargins(0, RowSliderTop - 1, 0, 0);
  SliderBox->addWidget(R.Volume);
  SliderBox->addStretch(1);
  Row->addLayout(SliderBox);
  Row->addSpacing(RowMeterGap);
  auto* MeterBox = new QVBoxLayout;
  MeterBox->setContentsMargins(0, RowMeterTop - 1, 0, 0);
  MeterBox->addWidget(R.Meter);
  MeterBox->addStretch(1);
  Row->addLayout(MeterBox);

  ConnectRow(R);
  FDeviceCheckBoxes.push_back(R.CheckBox);
  // Ticking the box runs its click handler, as a click would; called from
  // here, so that its errors end this rebuild.
  if (FDeviceManager->Checked(Index)) TickFromCode(R.CheckBox);

  // Rows stack in device order above the spacer that closes the list.
  ui->layRows->insertWidget(Index, R.Panel);
  R.Panel->show();
}

void TfrmMain::SelectDevice(int Index) {
  FDeviceManager->SetChecked(Index, true);
  if (Index >= 0 && Index < static_cast<int>(FDeviceCheckBoxes.size()))
    TickFromCode(FDeviceCheckBoxes[static_cast<size_t>(Index)]);
}

void TfrmMain::TickFromCode(QCheckBox* Box) {
  {
    const QSignalBlocker Quiet(Box);
    Box->setChecked(true);
  }
  cbDeviceNameClick(Box);
}

void TfrmMain::tmrDevicesTimer() {
  Tagged("UMain.@100-739@: ", [&] { UpdateDeviceList(false); });
}

void TfrmMain::tmrUpdateVolumeTimer() {
  TaggedLogged("UMain.@101-746@: ", "TfrmMain tmrUpdateVolumeTimer: ", [&] {
    // The slider only shows what the endpoint has: a value read is never
    // written back (that would round a volume set elsewhere to a whole
    // percentage, flatten a balance between channels or undo a boost).
    for (size_t I = 0; I < FDevicePanels.size(); ++I) {
      const TDeviceRow R = FDevicePanels[I];
      TDevice* Device = FDeviceManager->Devices(R.Tag);
      if (!Device) continue;
      // A read that fails (the endpoint is gone, the server does not answer)
      // leaves the slider where it is: showing 0 would be false.
      float Level = 0.0f;
      if (!Device->TryGetVolume(&Level)) continue;
      const QSignalBlocker Quiet(R.Volume);
      R.Volume->setValue(RoundClamped(double(Level) * R.Volume->maximum(), R.Volume->maximum()));
    }
  });
}

void TfrmMain::tmrAmplitudeTimer() {
  TaggedLogged("UMain.@101-747@: ", "TfrmMain tmrAmplitudeTimer: ", [&] {
    // Meters nobody can see are not read: a level left unread lets the
    // capture threads wake less often (a hidden recording service, a
    // minimised window). The first tick after showing reads them again.
    if (!isVisible() || isMinimized()) return;
    for (const TDeviceRow& R : FDevicePanels) {
      TDevice* Device = FDeviceManager->Devices(R.Tag);
      if (!Device) continue;
      R.Meter->SetProgress(RoundClamped(std::sqrt(double(Device->GetAmplitude())) * R.Meter->MaxValue(),
                                        R.Meter->MaxValue()));
    }
  });
}

void TfrmMain::cbDeviceNameClick(QCheckBox* Sender) {
  Tagged("UMain.@41-141@: ", [&] {
    FDeviceManager->SetChecked(Sender->property("Tag").toInt(), Sender->isChecked());
    UpdateControls();
  });
}

void TfrmMain::sdrVolumeChange(QSlider* Sender) {
  Tagged("UMain.@42-143@: ", [&] {
    if (TDevice* Device = FDeviceManager->Devices(Sender->property("Tag").toInt()))
      Device->SetVolume(static_cast<float>(double(Sender->value()) / Sender->maximum()));
  });
}
