// The default back end of the endpoint interfaces: the sound server, reached
// through libpulse over one shared connection per process.
#pragma once

#include <memory>

#include "CoreAudio.h"

std::shared_ptr<IAudioSystem> CreatePulseAudioSystem();
