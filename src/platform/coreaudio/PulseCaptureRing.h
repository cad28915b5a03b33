#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CoreAudio.h"

// What a record stream has received and its capture thread has not taken yet.
// The loop thread appends every fragment as it arrives (it holds the loop lock
// then anyway); the capture thread takes packets under this object's own small
// lock, so that its polling never contends for the loop lock with the other
// capture threads and the loop thread.
//
// Storage is fixed when the stream opens: whole frames in a ring of the
// stream's buffer size, and packets of at most PacketFrames (consecutive
// small fragments are joined up to that size; larger ones are split, and a
// packet never wraps around the end of the ring, so each is one block). A
// hole in the server's data becomes silent packets (zeros, flagged silent).
// When the ring is full, newly arriving data is dropped, as the server does
// with a record queue that nobody reads; the frames are counted, the device
// position moves past them and the next packet kept is flagged as a
// discontinuity.
//
// Capture instants. Device positions run at the stream's rate without a gap
// (holes and drops are counted), and every packet carries an observation of
// when its first frame was captured, for the capture thread's clock model
// to fit: a fragment cannot have been captured after it arrived, so
// arrival - (frames from the packet's start to the fragment's end) / rate is
// never earlier than that instant, less what the server holds back before
// it sends (the delay a monitor's record stream keeps in case the output
// rewinds, which it does not count in the stream's latency; asked of the
// server now and then, the median of the last three figures, so that one
// odd answer does not count). Until the server has answered three times the
// packets are flagged AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR: the observation
// is not good yet. Measured on a private server, a null sink's monitor and a
// source remapped from it agree to 0.05 ms this way, at 50 ms fragments and
// at half-second ones alike (the server's own timing information places a
// monitor's data where the output plays it, which its remapped sources do
// not know, and would set the two 50 to 500 ms apart).
class TPulseCaptureRing {
public:
  // Rate 0: no capture instants (QpcPosition 0, and no flag saying so).
  TPulseCaptureRing(uint32_t CapacityFrames, uint32_t PacketFrames, uint32_t FrameBytes, uint32_t Rate = 0);
  TPulseCaptureRing(const TPulseCaptureRing&) = delete;
  TPulseCaptureRing& operator=(const TPulseCaptureRing&) = delete;

  // Producer. Data null: a hole of Bytes. A tail of less than a frame is left
  // out. Arrival (100 ns, the steady clock), when not negative: the moment
  // the fragment arrived, for the capture instants.
  void Append(const void* Data, size_t Bytes, REFERENCE_TIME Arrival = -1);
  // Producer: what the server held back for the stream when asked (100 ns).
  void HeldBack(REFERENCE_TIME Delay);
  // How many hold-back figures have come.
  size_t HeldBackCount() const;
  // The stream failed or ended: every later take fails. Sets the event.
  void Fail();
  // Set when the stream fails, not for every fragment: fragments come at
  // the steady pace the reader wakes at anyway, and a signal for each would
  // cost a wake-up of the loop thread's and preempt it for the reader's
  // (measured: about a tenth more CPU for eight streams). Null: none.
  void SetEvent(std::shared_ptr<TAudioEvent> Event);

  // Consumer: IAudioCaptureClient's calls, with its results.
  HRESULT GetNextPacketSize(uint32_t* Frames);
  HRESULT GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                    uint64_t* QpcPosition = nullptr);
  HRESULT ReleaseBuffer(uint32_t FramesRead);

  uint64_t DroppedFrames() const;

  // How many of the latest hold-back figures count (their median).
  static constexpr size_t HeldBackSamples = 3;

private:
  struct TPacket {
    uint64_t Position;  // device position of the first frame
    uint32_t Offset;    // first frame in the ring
    uint32_t Frames;
    uint32_t Flags;
    REFERENCE_TIME Bound;  // arrival bound of the first frame's capture
  };

  const uint32_t FCapacity, FPacketFrames, FFrameBytes, FRate;
  std::atomic<bool> FFailed{false};
  mutable std::mutex FLock;
  std::shared_ptr<TAudioEvent> FEvent;
  // The latest hold-back figures, in a ring, and how many came in all.
  static constexpr REFERENCE_TIME NoBound = INT64_MAX;
  REFERENCE_TIME FHeld[HeldBackSamples] = {};
  size_t FHeldCount = 0, FHeldNext = 0;
  // Left uninitialised: pages are touched only as far as the ring is used,
  // and it starts over at its beginning whenever it runs empty.
  std::unique_ptr<uint8_t[]> FData;
  std::vector<TPacket> FPackets;  // a ring as well, FFirst and FCount
  size_t FFirst = 0, FCount = 0;
  uint32_t FUsed = 0;        // frames held
  uint64_t FWritten = 0;     // device position of the next frame to arrive
  uint64_t FDropped = 0;
  bool FGap = false;         // frames were dropped since the last packet kept
  bool FFrontSealed = false; // the first packet's size was reported: it no longer grows
  bool FOut = false;         // between GetBuffer and ReleaseBuffer

  TPacket& Packet(size_t I) { return FPackets[(FFirst + I) % FPackets.size()]; }
  REFERENCE_TIME HeldBackLocked() const;
  // Arrival: the fragment's, or NoBound; End: the device position after it.
  void AppendLocked(const void* Data, uint64_t Frames, REFERENCE_TIME Arrival, uint64_t End);
  bool Failed() const { return FFailed.load(std::memory_order_acquire); }
};
