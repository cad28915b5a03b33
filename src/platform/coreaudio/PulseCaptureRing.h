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
// (holes and drops are counted), so one anchor maps every position to the
// instant it was captured: anchor + position / rate. The anchor comes from
// what the stream shows of itself:
// - a fragment cannot have been captured after it arrived, so
//   arrival - (position after it) / rate is never earlier than the anchor,
//   and the smallest such value over the last few seconds (the fragment
//   that waited least) is the anchor to within the delivery's jitter floor;
// - what the server holds back before it sends (the delay a monitor's
//   record stream keeps in case the output rewinds, which it does not count
//   in the stream's latency) makes every arrival later by that much: its
//   smallest recent value is taken off.
// The window of a few seconds lets the anchor follow a device clock that
// drifts slowly against the machine's.
class TPulseCaptureRing {
public:
  // Rate 0: no capture instants (QpcPosition 0).
  TPulseCaptureRing(uint32_t CapacityFrames, uint32_t PacketFrames, uint32_t FrameBytes, uint32_t Rate = 0);
  TPulseCaptureRing(const TPulseCaptureRing&) = delete;
  TPulseCaptureRing& operator=(const TPulseCaptureRing&) = delete;

  // Producer. Data null: a hole of Bytes. A tail of less than a frame is left
  // out. Arrival (100 ns, the steady clock), when not negative: the moment
  // the fragment arrived, for the capture instants.
  void Append(const void* Data, size_t Bytes, REFERENCE_TIME Arrival = -1);
  // Producer: what the server held back for the stream when asked (100 ns).
  void HeldBack(REFERENCE_TIME Delay);
  // Producer: the stream is about to gather long fragments. Both figures
  // change with the fragment size (a monitor's data then comes well before
  // its time, and the server holds back more), so the anchor learnt so far
  // is kept as it is until learning resumes, from the arrival From on (once
  // the short fragments are back for good). The device clock's drift against
  // the machine's is not followed meanwhile.
  void PauseLearning();
  void ResumeLearningFrom(REFERENCE_TIME From);
  // The anchor rests on a whole window of arrivals and of hold-back figures
  // learnt at the current pace: learning may pause.
  bool Settled() const;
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

  // How far back the anchor looks: two windows of this length.
  static constexpr REFERENCE_TIME ArrivalWindow = 40000000;  // 4 s
  // How many of the latest hold-back figures count.
  static constexpr size_t HeldBackSamples = 8;

private:
  struct TPacket {
    uint64_t Position;  // device position of the first frame
    uint32_t Offset;    // first frame in the ring
    uint32_t Frames;
    uint32_t Flags;
  };

  const uint32_t FCapacity, FPacketFrames, FFrameBytes, FRate;
  std::atomic<bool> FFailed{false};
  mutable std::mutex FLock;
  std::shared_ptr<TAudioEvent> FEvent;
  // Capture instants: the smallest arrival bound of the current window and
  // of the one before; the latest hold-back figures, oldest first.
  static constexpr REFERENCE_TIME NoBound = INT64_MAX;
  REFERENCE_TIME FBound = NoBound, FBoundBefore = NoBound, FWindowStart = 0;
  REFERENCE_TIME FHeld[HeldBackSamples] = {};
  size_t FHeldCount = 0, FHeldNext = 0;
  bool FLearning = true;
  REFERENCE_TIME FLearnFrom = 0, FLastArrival = 0;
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
  REFERENCE_TIME Instant(uint64_t Position) const;  // lock held
  void AppendLocked(const void* Data, uint64_t Frames);
  bool Failed() const { return FFailed.load(std::memory_order_acquire); }
};
