/*
 * Turns libpulse source and sink records into endpoint descriptions and wraps them in the endpoint
 * interfaces: an enumerator that lists or picks endpoints from the shared connection's model, a
 * collection handed out by it, a device that activates an audio client or a volume control, and a
 * property store with two text properties. Every object holds the shared connection. Volume and
 * mute reads go straight to the model without the loop lock, while writes take the loop lock
 * (TPulseLock) first. A device keeps the description it was made with, so later changes on the
 * server do not alter an existing device's name, state or format.
 */
#include "PulseEndpoints.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "PulseConnection.h"
#include "PulseStreams.h"
#include "Utf8.h"

namespace {

// Empty when the list is null or lacks the key, so callers can chain fallbacks on empty().
std::string Prop(const pa_proplist* Props, const char* Key) {
  const char* Value = Props ? pa_proplist_gets(Props, Key) : nullptr;
  return Value ? Value : "";
}

// libpulse may hand out null strings, and building a std::string from null is undefined, so null
// becomes empty.
std::string Text(const char* S) { return S ? S : ""; }

template <class TPortInfo>
void DescribeCommon(TPulseEndpointInfo& E, const char* Name, const char* Description, const pa_proplist* Props,
                    const TPortInfo* ActivePort, const pa_sample_spec& Spec, const pa_channel_map& Map) {
  E.Name = Text(Name);
  std::string Desc = Text(Description);
  // A non-empty active port description wins: a port described "Headphones" on a device described
  // "Built-in Audio" gives DeviceDesc "Headphones", while the friendly name below never looks at
  // the port.
  E.DeviceDesc = ActivePort && ActivePort->description && *ActivePort->description ? ActivePort->description : Desc;
  // The friendly name falls back from the product name to the ALSA card name and then to the
  // device's own description.
  E.FriendlyName = Prop(Props, PA_PROP_DEVICE_PRODUCT_NAME);
  if (E.FriendlyName.empty()) E.FriendlyName = Prop(Props, "alsa.card_name");
  if (E.FriendlyName.empty()) E.FriendlyName = Desc;
  // A jack that reports nothing plugged in makes the endpoint unplugged;
  // "unknown" availability (most virtual devices) counts as present.
  E.State = ActivePort && ActivePort->available == PA_PORT_AVAILABLE_NO ? DEVICE_STATE_UNPLUGGED : DEVICE_STATE_ACTIVE;
  E.Spec = Spec;
  E.Map = Map;
}

// --- property store -------------------------------------------------------

class TPulsePropertyStore : public IPropertyStore {
public:
  TPulsePropertyStore(std::wstring DeviceDesc, std::wstring FriendlyName)
      : FDeviceDesc(std::move(DeviceDesc)), FFriendlyName(std::move(FriendlyName)) {}

  HRESULT GetValue(const PROPERTYKEY& Key, PROPVARIANT* Value) override {
    if (!Value) return E_POINTER;
    *Value = PROPVARIANT{};
    if (Key == PKEY_Device_DeviceDesc) {
      Value->vt = VT_LPWSTR;
      Value->pwszVal = FDeviceDesc;
    } else if (Key == PKEY_DeviceInterface_FriendlyName) {
      Value->vt = VT_LPWSTR;
      Value->pwszVal = FFriendlyName;
    }
    return S_OK;  // an unknown key is an empty value, not an error
  }

private:
  std::wstring FDeviceDesc, FFriendlyName;
};

// --- endpoint volume ------------------------------------------------------

// Reads come from the model and never wait; writes are sent without waiting
// for the answer.
class TPulseEndpointVolume : public IAudioEndpointVolume {
public:
  TPulseEndpointVolume(std::shared_ptr<TPulseConnection> Connection, bool Render, std::string Name)
      : FConnection(std::move(Connection)), FRender(Render), FName(std::move(Name)) {}

  // The figure is the model's last snapshot; there is no round trip to the server here.
  HRESULT GetMasterVolumeLevelScalar(float* Level) override {
    if (!Level) return E_POINTER;
    return FConnection->Model().VolumeScalar(FRender, FName, Level);
  }

  HRESULT SetMasterVolumeLevelScalar(float Level, const GUID*) override {
    // NaN, infinities and anything outside 0..1 are refused before the lock is taken: 1.5 gives
    // E_INVALIDARG and changes nothing.
    if (!std::isfinite(Level) || Level < 0.0f || Level > 1.0f) return E_INVALIDARG;
    // The model's write calls into libpulse, which needs the loop lock held for the whole call.
    TPulseLock Lock(*FConnection);
    return FConnection->Model().SetVolumeScalar(FRender, FName, Level);
  }

  HRESULT SetMute(bool Mute, const GUID*) override {
    TPulseLock Lock(*FConnection);
    return FConnection->Model().SetMute(FRender, FName, Mute);
  }

  HRESULT GetMute(bool* Mute) override {
    if (!Mute) return E_POINTER;
    return FConnection->Model().Mute(FRender, FName, Mute);
  }

private:
  std::shared_ptr<TPulseConnection> FConnection;
  bool FRender;
  std::string FName;
};

// --- device, collection, enumerator ----------------------------------------

class TPulseDevice : public IMMDevice {
public:
  TPulseDevice(std::shared_ptr<TPulseConnection> Connection, TPulseEndpointInfo Info)
      : FConnection(std::move(Connection)), FInfo(std::move(Info)) {}

  HRESULT GetId(std::wstring& Id) override {
    // The identifier is the server's endpoint name, converted from UTF-8.
    Id = Utf8ToWide(FInfo.Name);
    return S_OK;
  }
  HRESULT GetState(uint32_t* State) override {
    if (!State) return E_POINTER;
    *State = FInfo.State;
    return S_OK;
  }
  HRESULT OpenPropertyStore(uint32_t, std::shared_ptr<IPropertyStore>& Store) override {
    Store = std::make_shared<TPulsePropertyStore>(Utf8ToWide(FInfo.DeviceDesc), Utf8ToWide(FInfo.FriendlyName));
    return S_OK;
  }
  HRESULT Activate(uint32_t, std::shared_ptr<IAudioClient>& Client) override {
    // A null client from the factory is reported as E_OUTOFMEMORY.
    Client = MakePulseAudioClient(FConnection, FInfo);
    return Client ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Activate(uint32_t, std::shared_ptr<IAudioEndpointVolume>& Volume) override {
    Volume = std::make_shared<TPulseEndpointVolume>(FConnection, FInfo.Render, FInfo.Name);
    return S_OK;
  }

private:
  std::shared_ptr<TPulseConnection> FConnection;
  TPulseEndpointInfo FInfo;
};

class TPulseCollection : public IMMDeviceCollection {
public:
  explicit TPulseCollection(std::vector<std::shared_ptr<IMMDevice>> Devices) : FDevices(std::move(Devices)) {}
  HRESULT GetCount(uint32_t* Count) override {
    if (!Count) return E_POINTER;
    *Count = static_cast<uint32_t>(FDevices.size());
    return S_OK;
  }
  HRESULT Item(uint32_t Index, std::shared_ptr<IMMDevice>& Device) override {
    Device.reset();
    // Device is reset first, so an out-of-range index leaves the caller holding null.
    if (Index >= FDevices.size()) return E_INVALIDARG;
    Device = FDevices[Index];
    return S_OK;
  }

private:
  std::vector<std::shared_ptr<IMMDevice>> FDevices;
};

// Answers from the model: never waits for the server.
class TPulseEnumerator : public IMMDeviceEnumerator {
public:
  explicit TPulseEnumerator(std::shared_ptr<TPulseConnection> Connection) : FConnection(std::move(Connection)) {}

  HRESULT EnumAudioEndpoints(EDataFlow Flow, uint32_t StateMask,
                             std::shared_ptr<IMMDeviceCollection>& Devices) override {
    Devices.reset();
    // Flow values beyond eAll are refused before the model is asked.
    if (Flow > eAll) return E_INVALIDARG;
    std::vector<TPulseEndpointInfo> Found;
    if (HRESULT Hr = FConnection->Model().Endpoints(Flow, Found); FAILED(Hr)) return Hr;
    std::vector<std::shared_ptr<IMMDevice>> List;
    for (auto& E : Found)
      if (E.State & StateMask) List.push_back(MakePulseDevice(FConnection, std::move(E)));
    Devices = std::make_shared<TPulseCollection>(std::move(List));
    return S_OK;
  }

  HRESULT GetDefaultAudioEndpoint(EDataFlow Flow, ERole, std::shared_ptr<IMMDevice>& Device) override {
    Device.reset();
    // Only one direction has a default, so eAll is refused here.
    if (Flow != eCapture && Flow != eRender) return E_INVALIDARG;
    TPulseEndpointInfo Info;
    if (HRESULT Hr = FConnection->Model().DefaultEndpoint(Flow, Info); FAILED(Hr)) return Hr;
    Device = MakePulseDevice(FConnection, std::move(Info));
    return S_OK;
  }

private:
  std::shared_ptr<TPulseConnection> FConnection;
};

}  // namespace

TPulseEndpointInfo DescribeSource(const pa_source_info& Info) {
  TPulseEndpointInfo E;
  DescribeCommon(E, Info.name, Info.description, Info.proplist, Info.active_port, Info.sample_spec,
                 Info.channel_map);
  E.Render = false;
  // A source counts as a monitor when monitor_of_sink holds a real sink index rather than
  // PA_INVALID_INDEX.
  E.Monitor = Info.monitor_of_sink != PA_INVALID_INDEX;
  // Empty when the source's properties carry no master device.
  E.Master = Prop(Info.proplist, PA_PROP_DEVICE_MASTER_DEVICE);
  return E;
}

TPulseEndpointInfo DescribeSink(const pa_sink_info& Info) {
  TPulseEndpointInfo E;
  DescribeCommon(E, Info.name, Info.description, Info.proplist, Info.active_port, Info.sample_spec,
                 Info.channel_map);
  E.Render = true;
  // The sink remembers its monitor source's name; empty when libpulse reports none.
  E.MonitorSource = Text(Info.monitor_source_name);
  return E;
}

std::shared_ptr<IMMDeviceEnumerator> MakePulseEnumerator(std::shared_ptr<TPulseConnection> Connection) {
  return std::make_shared<TPulseEnumerator>(std::move(Connection));
}

std::shared_ptr<IMMDevice> MakePulseDevice(std::shared_ptr<TPulseConnection> Connection, TPulseEndpointInfo Info) {
  return std::make_shared<TPulseDevice>(std::move(Connection), std::move(Info));
}
