// Sound on its way to the default output, for the players: one stream of
// interleaved 16-bit stereo frames at PlaybackRate, written by one thread.
// The build chooses what stands behind it: the sound server on Linux
// (PulsePlayback.h), a shared-mode render stream on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr uint32_t PlaybackRate = 44100;
inline constexpr unsigned PlaybackChannels = 2;

class IPlaybackOutput {
public:
  virtual ~IPlaybackOutput() = default;

  // All of these from the one writing thread.

  // Frames that Write takes now.
  virtual size_t Room() = 0;
  // Appends Frames frames (at most Room()).
  virtual void Write(const int16_t* Samples, size_t Frames) = 0;
  // Of the frames written so far, how many have been heard. Never goes back,
  // never passes the frames written.
  virtual uint64_t Heard() = 0;
  // Serves the output and waits until Room() has grown or Timeout has passed.
  virtual void Wait(std::chrono::milliseconds Timeout) = 0;
};

// The output of the system the program was built for.
std::unique_ptr<IPlaybackOutput> MakePlaybackOutput();
