#include "ULinks.h"

const std::vector<TSoundSettingsTool>& SoundSettingsTools() {
  // The control panel's sound applet, on its second page (Recording): the
  // devices that a recording can use, with their levels and their switch.
  static const std::vector<TSoundSettingsTool> Tools = {
      {"control", {"mmsys.cpl,,1"}},
  };
  return Tools;
}
