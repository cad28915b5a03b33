// Endpoints on the sound server: what a source or sink looks like to the
// capture engine, the enumerator, devices, property stores and volume.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

#include "CoreAudio.h"

class TPulseConnection;

// A snapshot of one server device, taken when it was enumerated.
struct TPulseEndpointInfo {
  bool Render = false;        // a sink, recorded in loopback through its monitor
  bool Monitor = false;       // a source that is some sink's monitor
  std::string Name;           // source or sink name: the endpoint ID
  std::string MonitorSource;  // for a sink: the source that carries what it plays
  std::string Master;         // for a source made from another (remapped, filtered): that one's name
  uint32_t State = DEVICE_STATE_ACTIVE;
  std::string DeviceDesc;    // the active port's description, else the device's
  std::string FriendlyName;  // the card's product name, else the device's description
  pa_sample_spec Spec{};
  pa_channel_map Map{};
};

TPulseEndpointInfo DescribeSource(const pa_source_info& Info);
TPulseEndpointInfo DescribeSink(const pa_sink_info& Info);

std::shared_ptr<IMMDeviceEnumerator> MakePulseEnumerator(std::shared_ptr<TPulseConnection> Connection);
std::shared_ptr<IMMDevice> MakePulseDevice(std::shared_ptr<TPulseConnection> Connection, TPulseEndpointInfo Info);
