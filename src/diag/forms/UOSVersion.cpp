/*
 * Builds the notice dialog for systems older than major version 6, and supplies the version and
 * the download address it uses. The constructor lays out fixed-size widgets, wires the link and
 * the button through RunGuarded, and then calls FormCreate. FormCreate shows the window, centred
 * on its owner, only for a version below 6. The link opens the address stored in its tooltip.
 */
#include "UOSVersion.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "UApplicationEvents.h"
#include "ULinkLabel.h"

#ifndef VOCATRA_MAKER_SITE
// The site prefix can be set when building; this default applies only when the build does not
// define it.
#define VOCATRA_MAKER_SITE "https://brenwick.example"
#endif

TOSVersionInfo GetOSVersion() {
  // Always reports NT 6.0, so FormCreate's test for a major version below 6 is false for this
  // value and the notice stays hidden.
  return TOSVersionInfo{VER_PLATFORM_WIN32_NT, 6, 0};
}

std::string PreviousVersionDownloadAddress() {
  return std::string(VOCATRA_MAKER_SITE) + "/download.php?file=";
}

TfrmOSVersion::TfrmOSVersion(QWidget* Owner, const TOSVersionInfo& Version) : QDialog(Owner) {
  setObjectName("frmOSVersion");
  setWindowTitle(QString::fromUtf8("Версия Windows"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  Label1 = new QLabel(QString::fromUtf8("ВНИМАНИЕ"), this);
  Label1->setObjectName("Label1");
  Label1->setStyleSheet("color: #FF8000; font-weight: bold;");
  Label2 = new QLabel(QString::fromUtf8("Текущая версия Kelto Vocatra не совместима с установленной версией Windows.\n \n"
                                        "Рекомендуется установить предыдущую версию Kelto Vocatra."),
                      this);
  Label2->setObjectName("Label2");
  Label2->setWordWrap(true);
  Label2->setFixedWidth(353);
  lblDownload = new TLinkLabel(QString::fromUtf8("Скачать предыдущую версию"), this);
  lblDownload->setObjectName("lblDownload");
  lblDownload->setStyleSheet("color: blue; text-decoration: underline;");
  lblDownload->setCursor(Qt::PointingHandCursor);
  // The tooltip also stores the address: lblDownloadClick reads it back, so changing the tooltip
  // changes where the link leads.
  lblDownload->setToolTip(QString::fromStdString(PreviousVersionDownloadAddress()));
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);

  auto* Lay = new QVBoxLayout(this);
  Lay->setContentsMargins(16, 12, 16, 12);
  Lay->addWidget(Label1);
  Lay->addWidget(Label2);
  Lay->addWidget(lblDownload);
  Lay->addStretch(1);
  auto* Row = new QHBoxLayout;
  Row->addStretch(1);
  Row->addWidget(btnOK);
  Row->addStretch(1);
  Lay->addLayout(Row);
  // The size is fixed before FormCreate runs, so the centring there works from these 384 by 187
  // pixels.
  setFixedSize(384, 187);

  connect(lblDownload, &TLinkLabel::clicked, this,
          [this] { RunGuarded([this] { lblDownloadClick(); }); });
  connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOKClick(); }); });
  // Runs last, once the widgets, layout and size exist, because FormCreate may show the window at
  // once.
  RunGuarded([this, Version] { FormCreate(Version); });
}

void TfrmOSVersion::FormCreate(const TOSVersionInfo& Version) {
  if (Version.MajorVersion < 6) {
    if (QWidget* Owner = parentWidget()) {
      QRect O = Owner->frameGeometry();
      // Example: an owner frame centred at (500, 400) puts the top-left corner of this 384 by 187
      // window at (308, 307).
      move(O.center() - QPoint(width() / 2, height() / 2));
    }
    show();
  }
}

void TfrmOSVersion::lblDownloadClick() {
  QDesktopServices::openUrl(QUrl(lblDownload->toolTip()));
}

void TfrmOSVersion::btnOKClick() {
  // Ends the dialog with result 1; the dialog was opened with show(), not exec(), so this hides
  // it.
  done(1);
}
