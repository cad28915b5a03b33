// Shared by the end-to-end suites that drive the built program on a private
// X server: where the window's controls are, what a recording holds, and
// waiting for the outside world.
#pragma once

#include <QPoint>
#include <QRect>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The window's click targets and control boxes, in window coordinates, taken
// from the same form laid out at the same size (on the simulated back end,
// two capture endpoints and the render endpoint).
struct TTargets {
  std::map<std::string, QPoint> At;  // record, name, multiple, single, mp3, play, row0..row2
  std::map<std::string, QRect> Box;  // play, timeline, time
};
TTargets FormTargets(int Width, int Height);

// The energy of 440 Hz, 1000 Hz and (for comparison) 700 Hz in the first
// channel of a 16-bit WAV file, over one second from 0.5 s in, and its length.
struct TTones {
  double At440 = 0, At1000 = 0, At700 = 0, Seconds = 0;
};
TTones Analyse(const std::string& Name);

// Runs xdotool with Args on Display and returns its output without the final
// line break; a failure is a test failure.
std::string Xdotool(const std::string& Display, std::vector<std::string> Args);

// Polls Cond every 50 ms until it holds or Timeout has passed.
bool WaitFor(const std::function<bool()>& Cond, std::chrono::milliseconds Timeout);
