/*
 * Builds a fixed-size, always-on-top dialog with a read-only monospaced text box and an OK button
 * that closes it with result 1. Its handlers run through RunGuarded and their bodies through
 * Tagged, so an error inside them reaches the application's error handler with the location tag in
 * front instead of escaping the Qt slot.
 */
#include "UErrors.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "UApplicationEvents.h"
#include "UTagged.h"

TfrmErrors::TfrmErrors(QWidget* Owner) : QDialog(Owner) {
  setObjectName("frmErrors");
  setWindowTitle(QString::fromUtf8("Внимание"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont Mono(QStringLiteral("Courier New"));
  Mono.setStyleHint(QFont::Monospace);
  Mono.setPixelSize(13);
  Memo->setFont(Mono);

  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName("btnOK");

  auto* Lay = new QVBoxLayout(this);
  Lay->setContentsMargins(8, 8, 8, 8);
  Lay->addWidget(Memo, 1);
  auto* Row = new QHBoxLayout;
  Row->addStretch(1);
  Row->addWidget(btnOK);
  Lay->addLayout(Row);

  // A fixed size also keeps the user from resizing the dialog.
  setFixedSize(392, 216);  // a fixed dialog border

  connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOKClick(); }); });
  // Runs only after Memo is created, because FormCreate clears it.
  RunGuarded([this] { FormCreate(); });
}

void TfrmErrors::FormCreate() {
  Tagged("UErrors.@90-960@: ", [&] { Memo->clear(); });
}

void TfrmErrors::btnOKClick() {
  Tagged("UErrors.@89-543@: ", [&] { done(1); });
}

void TfrmErrors::ShowCentred() {
  if (QWidget* Owner = parentWidget()) {
    QRect O = Owner->frameGeometry();
    // Centres the dialog on its owner's frame, using the dialog's current size; with no owner, Qt
    // chooses the position.
    move(O.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  // Brings the dialog to the front even when it was already showing.
  raise();
}
