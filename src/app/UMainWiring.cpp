// What runs when: every control, action and timer of the window wired to its
// handler, in one place.
//
// The rule behind it: what the user does (a click, a key, dragging a
// slider) and what a timer fires runs through RunGuarded, so that an error
// there ends in the application's error handler. What the window itself does
// to a control (ticking a row while building it, setting a slider from the
// endpoint) does not go through the signal: the code that does it calls the
// handler directly where one should run, so that an error raised there
// travels out through the caller, with the caller's tag and log line, and
// ends what the caller was doing.
//
// Any handler can run while a stop merges or encodes, or while the convert
// action does (they serve the window's events), and while a message box of
// theirs is open (a stop's warning comes at its very end, in ssIdle). The
// whole of such work is marked (TfrmMain::TWork). What each may do then:
//   ARecord, AConvert, APlay   available only in ssIdle with no work marked,
//                              so nothing begins inside a stop or post-
//                              processing and they never nest (StartRecord
//                              checks the mark itself too); APlay also needs
//                              the first result's player, whose end ends
//                              playback (a command-line stop makes none);
//   AStopRecord, AStopPlay     run in any state and act only in their own
//                              (ssRecording, ssPlaying): nothing there;
//   row ticks, volume sliders  change ticks and endpoint volumes only; a stop
//                              works on its own copy of the ticked IDs;
//   cbMp3, the radio buttons,  change what the next step of the running stop
//   the bit-rate slider        reads (the user's choice, taken when reached);
//   the device timer           may rebuild the devices (the running stop
//                              holds only IDs and resumes whatever exists);
//   the other timers           show values, change nothing (the progress
//                              timer's stop of playback acts only in ssPlaying);
//   the time line              hidden but in ssIdle and ssPlaying; a press
//                              only moves players (a merge has closed them);
//   a close                    waits for the post-processing (TCloseGate).
// The host's requests (UMainHost.cpp) arrive between the same steps: Start
// fills the name box and starts only through ARecord's availability, so
// never inside the work; Stop and Abort stop only in ssRecording (a Stop then
// answers the name of the recording being stopped); Abort may rebuild the
// devices, as the device timer may; Quit posts a close, which waits as a
// user's does; Show, Hide, Version and Refresh change nothing of the work.
// Post-processing itself works on copies of the lists it walks.
#include <QAction>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include "UActionLink.h"
#include "UApplicationEvents.h"
#include "UGauge.h"
#include "ULinkLabel.h"
#include "UMain.h"
#include "ui_UMain.h"

namespace {

// Hands the presses on a widget to a handler, with the position in the
// widget's coordinates.
class TPressFilter : public QObject {
public:
  TPressFilter(QObject* Parent, std::function<void(Qt::MouseButton, QPoint)> Handler)
      : QObject(Parent), FHandler(std::move(Handler)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonPress) {
      auto* Press = static_cast<QMouseEvent*>(Event);
      FHandler(Press->button(), Press->position().toPoint());
      return true;
    }
    return QObject::eventFilter(Watched, Event);
  }

private:
  std::function<void(Qt::MouseButton, QPoint)> FHandler;
};

}  // namespace

void TfrmMain::Connect() {
  // Buttons bound to actions: a click executes the action.
  BindActionToButton(ui->ARecord, ui->btnRecord);
  BindActionToButton(ui->AStopRecord, ui->btnStopRecord);
  BindActionToButton(ui->APlay, ui->btnPlay);
  BindActionToButton(ui->AStopPlay, ui->btnStopPlay);
  BindActionToButton(ui->AConvert, ui->btnConvert);

  auto On = [this](auto* Sender, auto Signal, auto Handler) {
    connect(Sender, Signal, this, [this, Handler] { RunGuarded([&] { (this->*Handler)(); }); });
  };
  On(ui->ARecord, &QAction::triggered, &TfrmMain::ARecordExecute);
  On(ui->AStopRecord, &QAction::triggered, &TfrmMain::AStopRecordExecute);
  On(ui->AConvert, &QAction::triggered, &TfrmMain::AConvertExecute);
  On(ui->APlay, &QAction::triggered, &TfrmMain::APlayExecute);
  On(ui->AStopPlay, &QAction::triggered, &TfrmMain::AStopPlayExecute);
  On(ui->cbMp3, &QCheckBox::clicked, &TfrmMain::cbMp3Click);
  On(ui->rbSingleFile, &QRadioButton::clicked, &TfrmMain::rbSingleFileClick);
  On(ui->rbMultiplyFiles, &QRadioButton::clicked, &TfrmMain::rbSingleFileClick);
  // The slider's value changes from code only under a signal blocker
  // (FormCreate restores it and calls the handler itself).
  On(ui->sdrBitRate, &QSlider::valueChanged, &TfrmMain::sdrBitRateChange);
  On(ui->lblErrors, &TLinkLabel::clicked, &TfrmMain::lblErrorsClick);
  // The "..." button runs the save dialog's action, which no button is bound to.
  On(ui->ASelectFileName, &QAction::triggered, &TfrmMain::ASelectFileNameExecute);
  connect(ui->btnFileName, &QPushButton::clicked, ui->ASelectFileName, [this] { ExecuteAction(ui->ASelectFileName); });
  On(ui->lblOpenFolder, &TLinkLabel::clicked, &TfrmMain::lblOpenFolderClick);
  On(ui->lblHelp, &TLinkLabel::clicked, &TfrmMain::lblHelpClick);
  On(ui->Label4, &TLinkLabel::clicked, &TfrmMain::Label4Click);
  On(ui->lblSoundSettings, &TLinkLabel::clicked, &TfrmMain::lblSoundSettingsClick);
  On(ui->lblDeviceNotFound, &TLinkLabel::clicked, &TfrmMain::lblDeviceNotFoundClick);
  On(ui->imgBrenwick, &TLinkLabel::clicked, &TfrmMain::imgBrenwickClick);
  On(ui->btnClose, &QPushButton::clicked, &TfrmMain::btnCloseClick);

  // The time line: a press on the label over the gauge, or on the gauge or
  // the panel around them, seeks; X is measured from the time line's left edge.
  auto Seek = [this](QWidget* Pressed, Qt::MouseButton Button, QPoint At) {
    const QPoint P = Pressed->mapTo(ui->pnlTimeLine, At);
    RunGuarded([&] { pbrPlayMouseDown(Button, P.x(), P.y()); });
  };
  connect(ui->lblTimeline, &TLinkLabel::pressed, this,
          [this, Seek](Qt::MouseButton Button, int X, int Y) { Seek(ui->lblTimeline, Button, QPoint(X, Y)); });
  for (QWidget* Part : {static_cast<QWidget*>(ui->guaProgress), static_cast<QWidget*>(ui->pnlTimeLine)})
    Part->installEventFilter(
        new TPressFilter(Part, [Part, Seek](Qt::MouseButton Button, QPoint At) { Seek(Part, Button, At); }));

  On(tmrDevices, &QTimer::timeout, &TfrmMain::tmrDevicesTimer);
  On(tmrUpdateVolume, &QTimer::timeout, &TfrmMain::tmrUpdateVolumeTimer);
  On(tmrAmplitude, &QTimer::timeout, &TfrmMain::tmrAmplitudeTimer);
  On(tmrProgress, &QTimer::timeout, &TfrmMain::tmrProgressTimer);
  On(tmrClose, &QTimer::timeout, &TfrmMain::tmrCloseTimer);
}

void TfrmMain::ConnectRow(const TDeviceRow& Row) {
  // clicked, not toggled: only the user's tick comes this way; BuildRow and
  // SelectDevice call the handler themselves.
  connect(Row.CheckBox, &QCheckBox::clicked, this, [this, Box = Row.CheckBox] {
    RunGuarded([&] { cbDeviceNameClick(Box); });
  });
  // The volume read-back sets the slider under a signal blocker: only the
  // user's moves reach the endpoint.
  connect(Row.Volume, &QSlider::valueChanged, this, [this, Slider = Row.Volume] {
    RunGuarded([&] { sdrVolumeChange(Slider); });
  });
}
