// Streams on the sound server behind IAudioClient: a record stream for a
// capture endpoint (or, in loopback, for the monitor of a sink), and for a
// sink without loopback a playback stream that is created corked and never
// fed, so that it leaves what the sink plays untouched.
#pragma once

#include <memory>

#include "CoreAudio.h"
#include "PulseEndpoints.h"

class TPulseConnection;

std::shared_ptr<IAudioClient> MakePulseAudioClient(std::shared_ptr<TPulseConnection> Connection,
                                                   const TPulseEndpointInfo& Info);

// The mix format of an endpoint: extensible 32-bit float at its own rate and
// channel count, in a block from CoTaskMemAlloc.
WAVEFORMATEX* MakeFloatMixFormat(const pa_sample_spec& Spec, const pa_channel_map& Map);
