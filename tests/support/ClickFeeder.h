// Sources on their own clocks, for a private sound server: a thread writes
// clicks into FIFOs that module-pipe-source reads, each FIFO at its own
// pace (its nominal rate off by so many parts per million), the clicks at
// the same instants of the machine's clock in all of them, as one sound
// reaching microphones on different sound cards.
//
//   Server.LoadModule("module-pipe-source", {"source_name=fast", "file=" + Fifo, "format=s16le",
//                                            "rate=48000", "channels=1"});
//   TClickFeeder Feeder({{Fifo, 48000, 200}, {Other, 48000, 0}}, 4);   // starts writing
//
// Each click is a 1 ms raised-cosine pulse at 0.8 of full scale, starting
// at every whole multiple of the period on the clock (CLOCK_MONOTONIC_RAW).
// The feeder stops when destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class TClickFeeder {
public:
  struct TFeed {
    std::string Fifo;
    uint32_t Rate = 48000;
    double Ppm = 0.0;
  };
  TClickFeeder(std::vector<TFeed> Feeds, double ClicksPerSecond);
  ~TClickFeeder();
  TClickFeeder(const TClickFeeder&) = delete;
  TClickFeeder& operator=(const TClickFeeder&) = delete;

  // False when a FIFO could not be opened or a write failed.
  bool Ok() const { return FOk; }

private:
  void Run();

  std::vector<TFeed> FFeeds;
  std::vector<int> FFds;
  double FPeriod;  // 100 ns units
  std::atomic<bool> FStop{false};
  std::atomic<bool> FOk{true};
  std::thread FThread;
};

// The machine's clock as the feeder reads it, in 100 ns units.
int64_t RawClockNow();
