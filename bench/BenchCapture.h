// What the capture tools share: the process's own figures from /proc and
// the sound server's first capture endpoints as devices.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CoreAudio.h"
#include "UDevice.h"

namespace bench {

// A "VmXXX:  1234 kB" line of /proc/self/status, in kB.
inline long StatusKb(const std::string& Field) {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind(Field + ":", 0) == 0) return std::strtol(Line.c_str() + Field.size() + 1, nullptr, 10);
  return -1;
}

// User and system CPU seconds from a /proc/.../stat text (fields 14 and 15).
inline double StatCpuSeconds(const std::string& Text) {
  const size_t Close = Text.rfind(')');
  if (Close == std::string::npos || Close + 2 > Text.size()) return -1;
  std::istringstream Rest(Text.substr(Close + 2));
  std::string Field;
  double UTime = 0, STime = 0;
  for (int I = 3; I <= 15 && Rest >> Field; ++I) {
    if (I == 14) UTime = std::stod(Field);
    if (I == 15) STime = std::stod(Field);
  }
  return (UTime + STime) / double(sysconf(_SC_CLK_TCK));
}

inline std::string ReadText(const std::string& Path) {
  std::ifstream In(Path);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// The first Wanted capture endpoints of the sound server (PULSE_SERVER), each
// a device with its capture thread running; empty, with a message, when there
// are fewer.
inline std::vector<std::unique_ptr<TDevice>> OpenCaptureDevices(unsigned Wanted, const char* Tool) {
  std::vector<std::unique_ptr<TDevice>> Devices;
  GetAudioSystem()->WaitReady(std::chrono::seconds(3));
  std::shared_ptr<IMMDeviceEnumerator> Enumerator;
  CoCreateInstance(CLSCTX_INPROC_SERVER, Enumerator);
  std::shared_ptr<IMMDeviceCollection> Collection;
  if (Enumerator) Enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, Collection);
  uint32_t Count = 0;
  if (Collection) Collection->GetCount(&Count);
  if (Count < Wanted) {
    std::fprintf(stderr, "%s: %u capture endpoints found, %u wanted (is PULSE_SERVER set?)\n", Tool, Count, Wanted);
    return Devices;
  }
  for (uint32_t I = 0; I < Wanted; ++I) {
    std::shared_ptr<IMMDevice> D;
    Collection->Item(I, D);
    Devices.push_back(std::make_unique<TDevice>(D, false));
  }
  return Devices;
}

}  // namespace bench
