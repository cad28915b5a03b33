#include "PulseEndpoints.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "PulseConnection.h"
#include "PulseStreams.h"
#include "Utf8.h"

namespace {

using std::chrono::milliseconds;

std::string Prop(const pa_proplist* Props, const char* Key) {
  const char* Value = Props ? pa_proplist_gets(Props, Key) : nullptr;
  return Value ? Value : "";
}

std::string Text(const char* S) { return S ? S : ""; }

template <class TPortInfo>
void DescribeCommon(TPulseEndpointInfo& E, const char* Name, const char* Description, const pa_proplist* Props,
                    const TPortInfo* ActivePort, const pa_sample_spec& Spec, const pa_channel_map& Map) {
  E.Name = Text(Name);
  std::string Desc = Text(Description);
  E.DeviceDesc = ActivePort && ActivePort->description && *ActivePort->description ? ActivePort->description : Desc;
  E.FriendlyName = Prop(Props, PA_PROP_DEVICE_PRODUCT_NAME);
  if (E.FriendlyName.empty()) E.FriendlyName = Prop(Props, "alsa.card_name");
  if (E.FriendlyName.empty()) E.FriendlyName = Desc;
  // A jack that reports nothing plugged in makes the endpoint unplugged;
  // "unknown" availability (most virtual devices) counts as present.
  E.State = ActivePort && ActivePort->available == PA_PORT_AVAILABLE_NO ? DEVICE_STATE_UNPLUGGED : DEVICE_STATE_ACTIVE;
  E.Spec = Spec;
  E.Map = Map;
}

// --- queries --------------------------------------------------------------

struct TInfoQuery {
  explicit TInfoQuery(TPulseConnection* C) : Connection(C) {}
  TPulseConnection* Connection;
  std::vector<TPulseEndpointInfo> Items;
  bool Failed = false;
};

// For a source (pa_source_info, DescribeSource) or a sink (pa_sink_info, DescribeSink).
template <class TInfo, TPulseEndpointInfo (*Describe)(const TInfo&)>
void InfoCallback(pa_context*, const TInfo* Info, int Eol, void* Userdata) {
  auto* Q = static_cast<TInfoQuery*>(Userdata);
  if (Eol < 0) Q->Failed = true;
  if (Info && Eol == 0) Q->Items.push_back(Describe(*Info));
  Q->Connection->Signal();
}
constexpr auto SourceCallback = InfoCallback<pa_source_info, DescribeSource>;
constexpr auto SinkCallback = InfoCallback<pa_sink_info, DescribeSink>;

struct TVolumeQuery {
  explicit TVolumeQuery(TPulseConnection* C) : Connection(C) {}
  TPulseConnection* Connection;
  pa_cvolume Volume{};
  int Mute = 0;
  bool Found = false;
};

// For a source (pa_source_info) or a sink (pa_sink_info).
template <class TInfo>
void VolumeCallback(pa_context*, const TInfo* Info, int Eol, void* Userdata) {
  auto* Q = static_cast<TVolumeQuery*>(Userdata);
  if (Info && Eol == 0) {
    Q->Volume = Info->volume;
    Q->Mute = Info->mute;
    Q->Found = true;
  }
  Q->Connection->Signal();
}
constexpr auto SourceVolumeCallback = VolumeCallback<pa_source_info>;
constexpr auto SinkVolumeCallback = VolumeCallback<pa_sink_info>;

struct TServerQuery {
  explicit TServerQuery(TPulseConnection* C) : Connection(C) {}
  TPulseConnection* Connection;
  std::string DefaultSource, DefaultSink;
  bool Answered = false;
};

void ServerCallback(pa_context*, const pa_server_info* Info, void* Userdata) {
  auto* Q = static_cast<TServerQuery*>(Userdata);
  if (Info) {
    Q->DefaultSource = Text(Info->default_source_name);
    Q->DefaultSink = Text(Info->default_sink_name);
    Q->Answered = true;
  }
  Q->Connection->Signal();
}

struct TSuccess {
  explicit TSuccess(TPulseConnection* C) : Connection(C) {}
  TPulseConnection* Connection;
  bool Ok = false;
};

void SuccessCallback(pa_context*, int Success, void* Userdata) {
  auto* S = static_cast<TSuccess*>(Userdata);
  S->Ok = Success != 0;
  S->Connection->Signal();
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

class TPulseEndpointVolume : public IAudioEndpointVolume {
public:
  TPulseEndpointVolume(std::shared_ptr<TPulseConnection> Connection, bool Render, std::string Name)
      : FConnection(std::move(Connection)), FRender(Render), FName(std::move(Name)) {}

  HRESULT GetMasterVolumeLevelScalar(float* Level) override {
    if (!Level) return E_POINTER;
    TPulseLock Lock(*FConnection);
    TVolumeQuery Q{FConnection.get()};
    HRESULT Hr = Query(Q);
    if (FAILED(Hr)) return Hr;
    double Scalar = static_cast<double>(pa_cvolume_avg(&Q.Volume)) / PA_VOLUME_NORM;
    *Level = static_cast<float>(std::clamp(Scalar, 0.0, 1.0));
    return S_OK;
  }

  HRESULT SetMasterVolumeLevelScalar(float Level, const GUID*) override {
    if (!std::isfinite(Level) || Level < 0.0f || Level > 1.0f) return E_INVALIDARG;
    TPulseLock Lock(*FConnection);
    TVolumeQuery Q{FConnection.get()};
    HRESULT Hr = Query(Q);
    if (FAILED(Hr)) return Hr;
    pa_cvolume Volume = Q.Volume;
    auto Value = static_cast<pa_volume_t>(std::lround(static_cast<double>(Level) * PA_VOLUME_NORM));
    pa_cvolume_set(&Volume, Q.Volume.channels, Value);
    pa_context* Context = FConnection->Ready();
    if (!Context) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    TSuccess S{FConnection.get()};
    pa_operation* Op =
        FRender ? pa_context_set_sink_volume_by_name(Context, FName.c_str(), &Volume, SuccessCallback, &S)
                : pa_context_set_source_volume_by_name(Context, FName.c_str(), &Volume, SuccessCallback, &S);
    return FConnection->Complete(Op, TPulseConnection::OperationTimeout) && S.Ok ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
  }

  HRESULT SetMute(bool Mute, const GUID*) override {
    TPulseLock Lock(*FConnection);
    pa_context* Context = FConnection->Connect();
    if (!Context) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    TSuccess S{FConnection.get()};
    pa_operation* Op = FRender ? pa_context_set_sink_mute_by_name(Context, FName.c_str(), Mute, SuccessCallback, &S)
                               : pa_context_set_source_mute_by_name(Context, FName.c_str(), Mute, SuccessCallback, &S);
    return FConnection->Complete(Op, TPulseConnection::OperationTimeout) && S.Ok ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
  }

  HRESULT GetMute(bool* Mute) override {
    if (!Mute) return E_POINTER;
    TPulseLock Lock(*FConnection);
    TVolumeQuery Q{FConnection.get()};
    HRESULT Hr = Query(Q);
    if (FAILED(Hr)) return Hr;
    *Mute = Q.Mute != 0;
    return S_OK;
  }

private:
  std::shared_ptr<TPulseConnection> FConnection;
  bool FRender;
  std::string FName;

  // With the lock held.
  HRESULT Query(TVolumeQuery& Q) {
    pa_context* Context = FConnection->Connect();
    if (!Context) return AUDCLNT_E_SERVICE_NOT_RUNNING;
    pa_operation* Op = FRender ? pa_context_get_sink_info_by_name(Context, FName.c_str(), SinkVolumeCallback, &Q)
                               : pa_context_get_source_info_by_name(Context, FName.c_str(), SourceVolumeCallback, &Q);
    FConnection->Complete(Op, TPulseConnection::OperationTimeout);
    return Q.Found ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
  }
};

// --- device, collection, enumerator ----------------------------------------

class TPulseDevice : public IMMDevice {
public:
  TPulseDevice(std::shared_ptr<TPulseConnection> Connection, TPulseEndpointInfo Info)
      : FConnection(std::move(Connection)), FInfo(std::move(Info)) {}

  HRESULT GetId(std::wstring& Id) override {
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
    if (Index >= FDevices.size()) return E_INVALIDARG;
    Device = FDevices[Index];
    return S_OK;
  }

private:
  std::vector<std::shared_ptr<IMMDevice>> FDevices;
};

class TPulseEnumerator : public IMMDeviceEnumerator {
public:
  explicit TPulseEnumerator(std::shared_ptr<TPulseConnection> Connection) : FConnection(std::move(Connection)) {}

  HRESULT EnumAudioEndpoints(EDataFlow Flow, uint32_t StateMask,
                             std::shared_ptr<IMMDeviceCollection>& Devices) override {
    Devices.reset();
    if (Flow > eAll) return E_INVALIDARG;
    std::vector<TPulseEndpointInfo> Found;
    {
      TPulseLock Lock(*FConnection);
      pa_context* Context = FConnection->Connect();
      if (!Context) return AUDCLNT_E_SERVICE_NOT_RUNNING;
      if (Flow == eCapture || Flow == eAll) {
        TInfoQuery Q{FConnection.get()};
        bool Done = FConnection->Complete(pa_context_get_source_info_list(Context, SourceCallback, &Q),
                                          TPulseConnection::OperationTimeout);
        if (!Done || Q.Failed) return E_FAIL;
        for (auto& E : Q.Items)
          if (!E.Monitor) Found.push_back(std::move(E));
      }
      if (Flow == eRender || Flow == eAll) {
        TInfoQuery Q{FConnection.get()};
        bool Done = FConnection->Complete(pa_context_get_sink_info_list(Context, SinkCallback, &Q),
                                          TPulseConnection::OperationTimeout);
        if (!Done || Q.Failed) return E_FAIL;
        for (auto& E : Q.Items) Found.push_back(std::move(E));
      }
    }
    std::vector<std::shared_ptr<IMMDevice>> List;
    for (auto& E : Found)
      if (E.State & StateMask) List.push_back(MakePulseDevice(FConnection, std::move(E)));
    Devices = std::make_shared<TPulseCollection>(std::move(List));
    return S_OK;
  }

  HRESULT GetDefaultAudioEndpoint(EDataFlow Flow, ERole, std::shared_ptr<IMMDevice>& Device) override {
    Device.reset();
    if (Flow != eCapture && Flow != eRender) return E_INVALIDARG;
    TPulseEndpointInfo Info;
    {
      TPulseLock Lock(*FConnection);
      pa_context* Context = FConnection->Connect();
      if (!Context) return AUDCLNT_E_SERVICE_NOT_RUNNING;
      TServerQuery S{FConnection.get()};
      FConnection->Complete(pa_context_get_server_info(Context, ServerCallback, &S), TPulseConnection::OperationTimeout);
      if (!S.Answered) return E_FAIL;
      const std::string& Name = Flow == eCapture ? S.DefaultSource : S.DefaultSink;
      if (Name.empty()) return E_NOTFOUND;
      TInfoQuery Q{FConnection.get()};
      pa_operation* Op = Flow == eCapture
                             ? pa_context_get_source_info_by_name(Context, Name.c_str(), SourceCallback, &Q)
                             : pa_context_get_sink_info_by_name(Context, Name.c_str(), SinkCallback, &Q);
      FConnection->Complete(Op, TPulseConnection::OperationTimeout);
      // A monitor as the default source is not one of our capture endpoints.
      if (Q.Items.empty() || Q.Items.front().Monitor) return E_NOTFOUND;
      Info = std::move(Q.Items.front());
    }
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
  E.Monitor = Info.monitor_of_sink != PA_INVALID_INDEX;
  return E;
}

TPulseEndpointInfo DescribeSink(const pa_sink_info& Info) {
  TPulseEndpointInfo E;
  DescribeCommon(E, Info.name, Info.description, Info.proplist, Info.active_port, Info.sample_spec,
                 Info.channel_map);
  E.Render = true;
  E.MonitorSource = Text(Info.monitor_source_name);
  return E;
}

std::shared_ptr<IMMDeviceEnumerator> MakePulseEnumerator(std::shared_ptr<TPulseConnection> Connection) {
  return std::make_shared<TPulseEnumerator>(std::move(Connection));
}

std::shared_ptr<IMMDevice> MakePulseDevice(std::shared_ptr<TPulseConnection> Connection, TPulseEndpointInfo Info) {
  return std::make_shared<TPulseDevice>(std::move(Connection), std::move(Info));
}
