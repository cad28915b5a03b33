#include "ULinks.h"

const std::vector<TSoundSettingsTool>& SoundSettingsTools() {
  // pavucontrol and pavucontrol-qt number their tabs from 1: Playback,
  // Recording, Output Devices, Input Devices, Configuration. The GNOME panel
  // shows the input devices on its sound page; KDE's module is the same in
  // Plasma 5 and 6.
  static const std::vector<TSoundSettingsTool> Tools = {
      {"pavucontrol-qt", {"--tab=4"}},
      {"pavucontrol", {"--tab=4"}},
      {"gnome-control-center", {"sound"}},
      {"kcmshell6", {"kcm_pulseaudio"}},
      {"kcmshell5", {"kcm_pulseaudio"}},
  };
  return Tools;
}
