// The players' output (PlaybackOutput.h) on the sound server.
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

#include <memory>

#include "PlaybackOutput.h"

std::unique_ptr<IPlaybackOutput> MakePulsePlaybackOutput();
