/*
 * Keeps the list of capture endpoints plus the default render endpoint as TDevice objects, and
 * rebuilds it only when needed. DeviceListChanged compares a stored snapshot of capture endpoint
 * IDs with a fresh enumeration. UpdateList rebuilds FDevices when that snapshot changed, when the
 * audio system's generation moved, or when a device's capture thread newly ended on a failed call.
 * Ticks are kept as endpoint IDs in FTicked, apart from FDevices, so they outlive every rebuild.
 */
#include "UDeviceManager.h"

#include <algorithm>

#include "ULog.h"
#include "UTagged.h"

namespace {

// The snapshot starts as this one entry, which no real ID list matches, so the first
// DeviceListChanged reports a change.
const char* const InitialSnapshot = "deviceEnumerator is nil";

// Simple case folding (one code point to one) for the scripts whose letters
// have case and that sound drivers name their endpoints in: Latin (Basic,
// Latin-1, Extended-A), Greek and Cyrillic. Independent of the process locale.
char32_t FoldCase(char32_t C) {
  // ASCII takes the usual A–Z to a–z step of 32; Latin-1 capitals sit 32 below their small
  // letters, skipping the multiplication sign.
  if (C < 0x80) return C >= 'A' && C <= 'Z' ? C + 32 : C;
  if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return C + 32;
  if (C == 0xB5) return 0x3BC;  // micro sign folds to mu
  if (C >= 0x100 && C <= 0x17F) {
    if (C == 0x130 || C == 0x131 || C == 0x138 || C == 0x149) return C;  // dotted/dotless i, kra, 'n
    if (C == 0x178) return 0xFF;
    if (C == 0x17F) return 's';  // long s
    if ((C >= 0x139 && C <= 0x148) || (C >= 0x179 && C <= 0x17E)) return (C & 1) ? C + 1 : C;
    return (C & 1) ? C : C + 1;
  }
  if (C >= 0x370 && C <= 0x3FF) {
    if (C >= 0x391 && C <= 0x3AB && C != 0x3A2) return C + 32;
    if (C == 0x386) return 0x3AC;
    if (C >= 0x388 && C <= 0x38A) return C + 37;
    if (C == 0x38C) return 0x3CC;
    if (C == 0x38E || C == 0x38F) return C + 63;
    if (C == 0x3C2) return 0x3C3;  // final sigma
    return C;
  }
  if (C >= 0x400 && C <= 0x52F) {
    if (C <= 0x40F) return C + 80;
    if (C <= 0x42F) return C + 32;
    if (C < 0x460) return C;
    // The Cyrillic ranges named here pair even capitals with odd small letters, like Latin
    // Extended-A.
    if (C <= 0x481 || (C >= 0x48A && C <= 0x4BF) || (C >= 0x4D0)) return (C & 1) ? C : C + 1;
    if (C == 0x4C0) return 0x4CF;
    if (C >= 0x4C1 && C <= 0x4CE) return (C & 1) ? C + 1 : C;
    return C;
  }
  return C;
}

// Folding maps one code unit to one, so strings of different lengths can never match and are
// rejected before any folding.
bool SameTextFolded(const std::string& A, const std::string& B) {
  std::wstring WA = Utf8ToWide(A), WB = Utf8ToWide(B);
  if (WA.size() != WB.size()) return false;
  for (size_t I = 0; I < WA.size(); ++I)
    if (FoldCase(static_cast<char32_t>(WA[I])) != FoldCase(static_cast<char32_t>(WB[I]))) return false;
  return true;
}

// Each ID is followed by "\r\n", e.g. {"a","b"} → "a\r\nb\r\n", so two lists compare as one
// string.
std::string JoinLines(const std::vector<std::string>& List) {
  std::string Text;
  for (const auto& S : List) Text += S + "\r\n";
  return Text;
}

std::string EndpointId(IMMDevice& Device) {
  std::wstring Id;
  Device.GetId(Id);
  return WideToUtf8(Id);
}

}  // namespace

// Matched case-folded by GetDisplayName; any of them is shown under one fixed name.
const std::array<std::string, 6> StereoMixNames = {"Stereo Mix",    "Waveout Mix",   "Mixed Output",
                                                   "What You Hear", "Стерео Микшер", "What U Hear"};

std::vector<std::string>& DeviceIds() {
  static std::vector<std::string> Ids{InitialSnapshot};
  return Ids;
}

void ResetDeviceIds() { DeviceIds().assign(1, InitialSnapshot); }

std::string GetDisplayName(const std::string& Name) {
  return Tagged("UDeviceManager.@26-329@: ", [&] {
    for (const auto& Mix : StereoMixNames)
      if (SameTextFolded(Name, Mix)) return std::string("Колонки");
    return Name;
  });
}

// On a missing interface, Msg is appended to the stored snapshot (DeviceIds), not to the caller's
// list, and false is returned.
bool CheckInterface(bool Present, const std::string& Msg) {
  return Tagged("UDeviceManager.@27-466@: ", [&] {
    if (Present) return true;
    DeviceIds().push_back(Msg);
    return false;
  });
}

// Lists active and disabled capture endpoints, so enabling or disabling one also changes the
// snapshot. BuildList shows only the active ones. A missing item throws rather than leaving a gap.
bool EnumDeviceIds(std::vector<std::string>* List) {
  return Tagged("UDeviceManager.@28-246@: ", [&] {
    if (!List) return false;
    List->clear();
    std::shared_ptr<IMMDeviceEnumerator> Enumerator;
    CoCreateInstance(CLSCTX_INPROC_SERVER, Enumerator);
    if (!CheckInterface(Enumerator, "deviceEnumerator is nil")) return false;
    std::shared_ptr<IMMDeviceCollection> Collection;
    Enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_DISABLED, Collection);
    if (!CheckInterface(Collection, "deviceCollection is nil")) return false;
    uint32_t Count = 0;
    Collection->GetCount(&Count);
    for (uint32_t I = 0; I < Count; ++I) {
      std::shared_ptr<IMMDevice> Device;
      Collection->Item(I, Device);
      if (!Device) throw EVocatraError("EnumDeviceIds: no endpoint at position " + std::to_string(I));
      List->push_back(EndpointId(*Device));
    }
    return true;
  });
}

bool DeviceListChanged() {
  return Tagged("UDeviceManager.@29-825@: ", [&] {
    std::vector<std::string> Fresh;
    // Its result is ignored: a failed enumeration leaves Fresh empty, since EnumDeviceIds cleared
    // it, and that empty list is then compared like any other.
    EnumDeviceIds(&Fresh);
    bool Changed = JoinLines(DeviceIds()) != JoinLines(Fresh);
    if (Changed) DeviceIds() = std::move(Fresh);
    return Changed;
  });
}

// ===========================================================================

TDeviceManager::TDeviceManager() {
  Tagged("UDeviceManager.@76-143@: ", [this] {
    FDevices.clear();
    FTicked.clear();
    FDefaultIndex = -1;
  });
}

// Clearing FDevices destroys each TDevice, which stops its thread and waits for it after
// completing an open file.
TDeviceManager::~TDeviceManager() {
  Tagged("UDeviceManager.@77-913@: ", [this] {
    Log().Write("TDeviceManager Destroy");
    FDevices.clear();
  });
}

int TDeviceManager::Count() const {
  return Tagged("UDeviceManager.@79-589@: ", [this] { return static_cast<int>(FDevices.size()); });
}

TDevice* TDeviceManager::Devices(int Index) const {
  return Tagged("UDeviceManager.@78-784@: ", [&]() -> TDevice* {
    if (Index < 0 || Index >= static_cast<int>(FDevices.size())) return nullptr;
    return FDevices[static_cast<size_t>(Index)].get();
  });
}

bool TDeviceManager::IsTicked(const std::string& Id) const {
  return std::find(FTicked.begin(), FTicked.end(), Id) != FTicked.end();
}

bool TDeviceManager::Checked(int Index) const {
  return Tagged("UDeviceManager.@30-279@: ", [&] {
    if (Index < 0 || Index >= static_cast<int>(FDevices.size())) return false;
    return IsTicked(FDevices[static_cast<size_t>(Index)]->GetID());
  });
}

void TDeviceManager::SetChecked(int Index, bool Value) {
  Tagged("UDeviceManager.@32-149@: ", [&] {
    if (Index < 0 || Index >= static_cast<int>(FDevices.size())) return;
    const std::string& Id = FDevices[static_cast<size_t>(Index)]->GetID();
    // Unticking erases every copy of the ID; ticking adds it once. Ticks are keyed by ID, not
    // index, so they survive a rebuild that reorders devices.
    if (!Value)
      std::erase(FTicked, Id);
    else if (!IsTicked(Id))
      FTicked.push_back(Id);
  });
}

// Only adds: empty and already-ticked IDs are skipped, and no tick is removed.
void TDeviceManager::KeepTicked(const std::vector<std::string>& Ids) {
  for (const auto& Id : Ids)
    if (!Id.empty() && !IsTicked(Id)) FTicked.push_back(Id);
}

// Present devices come first in device order, then ticked IDs with no device, in tick order.
// Devices [B, A] with FTicked [A, C, B] give [B, A, C].
std::vector<std::string> TDeviceManager::TickedIds() const {
  std::vector<std::string> Ids;
  for (const auto& D : FDevices)
    if (IsTicked(D->GetID()) && std::find(Ids.begin(), Ids.end(), D->GetID()) == Ids.end())
      Ids.push_back(D->GetID());
  for (const auto& Id : FTicked)
    if (std::find(Ids.begin(), Ids.end(), Id) == Ids.end()) Ids.push_back(Id);
  return Ids;
}

TDevice* TDeviceManager::DeviceByID(const std::string& ID) const {
  return Tagged("UDeviceManager.@31-481@: ", [&]() -> TDevice* {
    for (const auto& D : FDevices)
      if (D->GetID() == ID) return D.get();
    return nullptr;
  });
}

std::vector<std::string> TDeviceManager::FailedIds() const {
  std::vector<std::string> Ids;
  for (const auto& D : FDevices)
    if (D->RecThread().EndedByFailedCall()) Ids.push_back(D->GetID());
  return Ids;
}

void TDeviceManager::BuildList() {
  std::shared_ptr<IMMDeviceEnumerator> Enumerator;
  CoCreateInstance(CLSCTX_INPROC_SERVER, Enumerator);
  if (Enumerator) {
    std::shared_ptr<IMMDevice> Default;
    Enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, Default);
    const bool HasDefault = static_cast<bool>(Default);
    const std::string DefaultId = HasDefault ? EndpointId(*Default) : std::string();
    // Only the default endpoint's ID is needed; the endpoint itself is released here.
    Default.reset();

    std::shared_ptr<IMMDeviceCollection> Collection;
    Enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, Collection);
    if (Collection) {
      uint32_t Count = 0;
      Collection->GetCount(&Count);
      for (uint32_t I = 0; I < Count; ++I) {
        std::shared_ptr<IMMDevice> Device;
        Collection->Item(I, Device);
        FDevices.push_back(std::make_unique<TDevice>(Device, false));
        // FDefaultIndex is set only while it is still negative, to the first device whose ID
        // matches the default.
        if (FDefaultIndex < 0 && HasDefault && FDevices.back()->GetID() == DefaultId)
          FDefaultIndex = static_cast<int32_t>(I);
      }
    }

    std::shared_ptr<IMMDevice> Render;
    Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, Render);
    // The default render endpoint always comes last, captured in loopback.
    if (Render) FDevices.push_back(std::make_unique<TDevice>(Render, true));
  }
}

bool TDeviceManager::UpdateList() {
  return TaggedLogged("UDeviceManager.@82-287@: ", "TDeviceManager UpdateList: ", [this] {
    const bool IdsChanged = DeviceListChanged();
    // Read after the enumeration, which may have waited for a reconnect, and
    // before the devices are made: they belong to this generation or a newer
    // one, so a reconnect can cost one more rebuild but never a missed one.
    auto System = GetAudioSystem();
    const uint64_t Generation = System ? System->Generation() : 0;
    const bool Reconnected = Generation != FGeneration;
    const std::vector<std::string> Failed = FailedIds();
    auto Contains = [](const std::vector<std::string>& List, const std::string& Id) {
      return std::find(List.begin(), List.end(), Id) != List.end();
    };
    // An endpoint seen capturing again is forgiven: its next failure is a new one.
    std::erase_if(FKnownFailures, [&](const std::string& Id) { return !Contains(Failed, Id); });
    // Failed [X] with FKnownFailures empty gives a rebuild and then Known = [X]; X failing again
    // later changes nothing until it captures and is dropped from Known.
    bool NewFailure = false;
    for (const auto& Id : Failed) NewFailure = NewFailure || !Contains(FKnownFailures, Id);
    if (!IdsChanged && !Reconnected && !NewFailure) return false;
    FGeneration = Generation;
    // Failures that a reconnect explains are not held against the endpoints.
    FKnownFailures = Reconnected ? std::vector<std::string>() : Failed;

    // The ticks are not taken from the list: a list that an outage emptied,
    // or one the server has not filled yet, would lose them.
    FDevices.clear();
    BuildList();
    // With no default capture endpoint found, the first device stands in as default.
    if (FDefaultIndex < 0 && !FDevices.empty()) FDefaultIndex = 0;
    return true;
  });
}

void TDeviceManager::SuspendAll() {
  Tagged("UDeviceManager.@81-689@: ", [this] {
    Log().Write("TDeviceManager SuspendAll");
    // Suspend's result is ignored, so one device that refuses does not stop the others.
    for (const auto& D : FDevices) D->Suspend();
  });
}

void TDeviceManager::ResumeAll() {
  TaggedLogged("UDeviceManager.@80-864@: ", "TDeviceManager ResumeAll: ", [this] {
    Log().Write("TDeviceManager ResumeAll");
    for (const auto& D : FDevices) D->Resume();
  });
}
