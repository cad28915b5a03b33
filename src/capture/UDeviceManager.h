// The list of endpoints the program shows and records: every active capture
// endpoint, then the default render endpoint (recorded in loopback). The list
// is rebuilt whole when the set of capture endpoints changes, when the back
// end reconnected (its streams are gone), or when a capture thread died of a
// failed call. Main thread only.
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
  // A tick belongs to an endpoint ID, not to a row: it is kept while its
  // endpoint is not listed (unplugged, the server unreachable or still
  // publishing its devices) and shows again when the endpoint comes back.
  // Only SetChecked and KeepTicked change the ticked set.
  bool Checked(int Index) const;      // false out of range
  void SetChecked(int Index, bool Value);  // ignored out of range
  // Adds ticks for endpoint IDs that need not be listed now (the saved ticks).
  void KeepTicked(const std::vector<std::string>& Ids);
  // Every ticked ID: those of listed devices in list order, then the others
  // in the order they were ticked.
  std::vector<std::string> TickedIds() const;
  // Position of the default capture endpoint, -1 until a rebuild set it.
  // Once set, later rebuilds leave it alone.
  int DefaultIndex() const { return FDefaultIndex; }
  // The first device whose ID equals ID exactly, case included; null if none.
  TDevice* DeviceByID(const std::string& ID) const;

  // Rebuilds the list and returns true when the set of capture endpoints
  // (active or disabled) changed, when the back end's generation moved since
  // the last rebuild, or when a device's capture thread ended by a failed
  // call and that endpoint's capture had not already failed at the last
  // rebuild. So an endpoint that fails again as soon as it is opened costs
  // one rebuild, not one every call; once its capture is seen running at a
  // call, a later failure is a new one. False, list untouched, otherwise.
  // No rebuild changes a tick.
  bool UpdateList();
  void SuspendAll();
  void ResumeAll();

private:
  std::vector<std::unique_ptr<TDevice>> FDevices;
  std::vector<std::string> FTicked;  // ticked endpoint IDs, in the order ticked
  int32_t FDefaultIndex = -1;
  uint64_t FGeneration = 0;                 // the back end's generation at the last rebuild
  // IDs whose capture had failed at the last rebuild and has not been seen running since.
  std::vector<std::string> FKnownFailures;

  // IDs of the listed devices whose capture thread ended by a failed call.
  std::vector<std::string> FailedIds() const;
  // Appends a device for every active capture endpoint and the default render endpoint.
  void BuildList();
  bool IsTicked(const std::string& Id) const;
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
