// The list of endpoints the program shows and records: every active capture
// endpoint, then the default render endpoint (recorded in loopback). The list
// is rebuilt whole when the set of capture endpoints changes. Main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "UDevice.h"

class TDeviceManager {
public:
  TDeviceManager();
  virtual ~TDeviceManager();
  TDeviceManager(const TDeviceManager&) = delete;
  TDeviceManager& operator=(const TDeviceManager&) = delete;

  int Count() const;
  TDevice* Devices(int Index) const;  // null out of range
  bool Checked(int Index) const;      // false out of range
  void SetChecked(int Index, bool Value);  // ignored out of range
  // Position of the default capture endpoint, -1 until a rebuild set it.
  // Once set, later rebuilds leave it alone.
  int DefaultIndex() const { return FDefaultIndex; }
  // The first device whose ID equals ID exactly, case included; null if none.
  TDevice* DeviceByID(const std::string& ID) const;

  // Rebuilds the list when the set of capture endpoints (active or disabled)
  // changed; true then, false (list untouched) otherwise.
  bool UpdateList();
  void SuspendAll();
  void ResumeAll();

private:
  std::vector<std::unique_ptr<TDevice>> FDevices;
  std::vector<bool> FChecked;  // by position, not by endpoint
  int32_t FDefaultIndex = -1;
};

// Names under which sound drivers offer a loopback mix of what the machine plays.
extern const std::array<std::string, 6> StereoMixNames;

// "Колонки" for a name of StereoMixNames in any letter case (Unicode simple
// case folding; Latin, Greek and Cyrillic letters are folded), else Name.
std::string GetDisplayName(const std::string& Name);

// The snapshot of capture endpoint IDs from the last enumeration that saw a
// change, plus messages of CheckInterface. The program starts with the single
// entry "deviceEnumerator is nil", so the first UpdateList always builds.
std::vector<std::string>& DeviceIds();
// Puts the snapshot back to its start state (for tests).
void ResetDeviceIds();

// Replaces List with the IDs of the capture endpoints that are active or
// disabled; false for no List or when the enumeration failed.
bool EnumDeviceIds(std::vector<std::string>* List);
// True when a fresh enumeration differs from DeviceIds, which then takes it.
bool DeviceListChanged();
// True when the reference is there; otherwise appends Msg to DeviceIds.
bool CheckInterface(bool Present, const std::string& Msg);
template <class T>
bool CheckInterface(const std::shared_ptr<T>& Ref, const std::string& Msg) {
  return CheckInterface(static_cast<bool>(Ref), Msg);
}
