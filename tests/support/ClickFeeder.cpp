/*
 * Writes click pulses as 16-bit mono samples into FIFOs on a background thread. The constructor
 * opens every FIFO for writing, which blocks until a reader has opened it, then starts Run. Run
 * turns the time since its start into a count of frames due per feed, writes only the new ones and
 * records how far each feed has got. The destructor sets FStop, joins the thread and closes the
 * FIFOs.
 */
#include "ClickFeeder.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>

int64_t RawClockNow() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &T);
  // Seconds and nanoseconds folded into 100 ns units: 2 s and 500 ns give 20000005.
  return int64_t(T.tv_sec) * 10000000 + T.tv_nsec / 100;
}

TClickFeeder::TClickFeeder(std::vector<TFeed> Feeds, double ClicksPerSecond)
    : FFeeds(std::move(Feeds)), FPeriod(1e7 / ClicksPerSecond) {
  for (const auto& F : FFeeds) {
    const int Fd = ::open(F.Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    // A feed that failed to open keeps -1 and is skipped by Run.
    if (Fd < 0) FOk = false;
    FFds.push_back(Fd);
  }
  FThread = std::thread([this] { Run(); });
}

TClickFeeder::~TClickFeeder() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
  for (int Fd : FFds)
    if (Fd >= 0) ::close(Fd);
}

void TClickFeeder::Run() {
  const int64_t Start = RawClockNow();
  std::vector<uint64_t> Written(FFeeds.size(), 0);
  std::vector<int16_t> Buffer;
  while (!FStop) {
    const int64_t Now = RawClockNow();
    for (size_t I = 0; I < FFeeds.size(); ++I) {
      if (FFds[I] < 0) continue;
      // 48000 at 200 ppm gives 48009.6 frames per second.
      const double Rate = FFeeds[I].Rate * (1.0 + FFeeds[I].Ppm * 1e-6);
      // Every frame whose instant has come, and no further.
      const auto Due = uint64_t(double(Now - Start) * Rate / 1e7);
      Buffer.clear();
      for (uint64_t K = Written[I]; K < Due; ++K) {
        const double At = double(Start) + double(K) * 1e7 / Rate;
        // The frame's instant in 100 ns units, and its offset within the click period. The first
        // 10000 units (1 ms) carry the raised-cosine pulse; the rest is silence.
        const double Into = At - std::floor(At / FPeriod) * FPeriod;
        const double V = Into < 10000.0 ? 0.8 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * Into / 10000.0)) : 0.0;
        Buffer.push_back(int16_t(std::lround(V * 32767)));
      }
      const auto* Bytes = reinterpret_cast<const char*>(Buffer.data());
      size_t Left = Buffer.size() * 2;
      while (Left > 0 && !FStop) {
        const ssize_t N = ::write(FFds[I], Bytes, Left);
        if (N <= 0) {
          FOk = false;
          break;
        }
        Bytes += N;
        Left -= size_t(N);
      }
      // Counted as written even when a write failed or a stop cut it short.
      Written[I] = Due;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
