// The operating-system version as the program judges it, and the notice
// window shown on systems that are too old for this version of the program.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class TLinkLabel;
class QPushButton;

inline constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

struct TOSVersionInfo {
  uint32_t PlatformId = VER_PLATFORM_WIN32_NT;
  uint32_t MajorVersion = 6;
  uint32_t MinorVersion = 0;
};

// This system's version. A Linux desktop has what the program needs of a
// Vista-class system (per-endpoint capture, loopback of the output, endpoint
// volume), so it reports the platform as NT 6.0.
TOSVersionInfo GetOSVersion();

// The download address of the previous version: the maker's site followed by
// "/download.php?file=".
std::string PreviousVersionDownloadAddress();

class TfrmOSVersion : public QDialog {
  Q_OBJECT

public:
  // Decides at once whether to show itself: only when Version is older than 6.
  explicit TfrmOSVersion(QWidget* Owner = nullptr, const TOSVersionInfo& Version = GetOSVersion());

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  TLinkLabel* lblDownload = nullptr;
  QPushButton* btnOK = nullptr;

  void FormCreate(const TOSVersionInfo& Version);
  void lblDownloadClick();
  void btnOKClick();
};
