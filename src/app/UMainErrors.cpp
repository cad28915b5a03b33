// Errors that reach the application, the error window's link, message boxes,
// and the wiring of every handler through the one guard.
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <ctime>

#include "UApplicationEvents.h"
#include "UErrorLog.h"
#include "UErrors.h"
#include "ULinkLabel.h"
#include "ULog.h"
#include "UMain.h"
#include "UTagged.h"
#include "ui_UMain.h"

void TfrmMain::ApplicationEventsException(const std::string& Message) {
  Tagged("UMain.@34-287@: ", [&] {
    std::time_t T = std::time(nullptr);
    std::tm Tm{};
    localtime_r(&T, &Tm);
    AppendErrorLog(FErrorLogFile, ErrorLogLine(Tm, Message));
    Log().Write("ApplicationEventsException: " + Message);
  });
}

void TfrmMain::lblErrorsClick() {
  Tagged("UMain.@35-772@: ", [&] {
    if (FErrorsWindow) FErrorsWindow->ShowCentred();
  });
}

int TfrmMain::MessageBox(const void* Owner, const std::string& Caption, const std::string& Text, TMessageIcon Icon) {
  if (MessageBoxHook) return MessageBoxHook(TMessageBoxRequest{Owner, Caption, Text, Icon});
  QMessageBox::Icon QIcon = QMessageBox::NoIcon;
  switch (Icon) {
    case TMessageIcon::None: QIcon = QMessageBox::NoIcon; break;
    case TMessageIcon::Information: QIcon = QMessageBox::Information; break;
    case TMessageIcon::Warning: QIcon = QMessageBox::Warning; break;
    case TMessageIcon::Error: QIcon = QMessageBox::Critical; break;
    case TMessageIcon::Question: QIcon = QMessageBox::Question; break;
  }
  QMessageBox Box(QIcon, QString::fromStdString(Caption), QString::fromStdString(Text), QMessageBox::Ok,
                  Owner == this ? this : nullptr);
  Box.exec();
  return IDOK;
}

void TfrmMain::ProcessMessages() {
  QCoreApplication::processEvents();
}

// Every handler runs through RunGuarded: nothing unwinds through Qt.
void TfrmMain::Connect() {
  auto On = [this](auto* Sender, auto Signal, auto Handler) {
    connect(Sender, Signal, this, [this, Handler] { RunGuarded([&] { (this->*Handler)(); }); });
  };
  On(ui->ARecord, &QAction::triggered, &TfrmMain::ARecordExecute);
  On(ui->AStopRecord, &QAction::triggered, &TfrmMain::AStopRecordExecute);
  On(ui->AConvert, &QAction::triggered, &TfrmMain::AConvertExecute);
  On(ui->cbMp3, &QCheckBox::clicked, &TfrmMain::cbMp3Click);
  On(ui->rbSingleFile, &QRadioButton::clicked, &TfrmMain::rbSingleFileClick);
  On(ui->rbMultiplyFiles, &QRadioButton::clicked, &TfrmMain::rbSingleFileClick);
  On(ui->sdrBitRate, &QSlider::valueChanged, &TfrmMain::sdrBitRateChange);
  On(ui->lblErrors, &TLinkLabel::clicked, &TfrmMain::lblErrorsClick);
  On(ui->btnClose, &QPushButton::clicked, &TfrmMain::btnCloseClick);
  On(tmrDevices, &QTimer::timeout, &TfrmMain::tmrDevicesTimer);
  On(tmrUpdateVolume, &QTimer::timeout, &TfrmMain::tmrUpdateVolumeTimer);
  On(tmrAmplitude, &QTimer::timeout, &TfrmMain::tmrAmplitudeTimer);
  On(tmrProgress, &QTimer::timeout, &TfrmMain::tmrProgressTimer);
  On(tmrClose, &QTimer::timeout, &TfrmMain::tmrCloseTimer);
}
