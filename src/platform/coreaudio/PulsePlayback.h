// Sound on its way to the default output, for the players: one stream of
// interleaved 16-bit stereo frames at PlaybackRate, written by one thread.
//
// The sound server's output is a playback stream on the process's one
// connection. The writer puts frames into a small ring; the stream takes them
// from there, in its write callback on the loop thread and whenever the writer
// comes by. What has been heard is the stream's own clock: the frames the
// server has played, minus what is still on its way through the sink. While
// there is no server (or the stream failed) the frames are let go at the real
// pace instead, so playback still runs its course, silently, and the output
// tries a new stream about every second.
//
// Nothing here waits for the server: a stream is asked for and taken up once
// it is ready.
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

std::unique_ptr<IPlaybackOutput> MakePulsePlaybackOutput();
