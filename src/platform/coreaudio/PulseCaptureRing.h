#pragma once

#include <atomic>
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
class TPulseCaptureRing {
public:
  TPulseCaptureRing(uint32_t CapacityFrames, uint32_t PacketFrames, uint32_t FrameBytes);
  TPulseCaptureRing(const TPulseCaptureRing&) = delete;
  TPulseCaptureRing& operator=(const TPulseCaptureRing&) = delete;

  // Producer. Data null: a hole of Bytes. A tail of less than a frame is left out.
  void Append(const void* Data, size_t Bytes);
  // The stream failed or ended: every later take fails.
  void Fail() { FFailed.store(true, std::memory_order_release); }

  // Consumer: IAudioCaptureClient's calls, with its results.
  HRESULT GetNextPacketSize(uint32_t* Frames);
  HRESULT GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition);
  HRESULT ReleaseBuffer(uint32_t FramesRead);

  uint64_t DroppedFrames() const;

private:
  struct TPacket {
    uint64_t Position;  // device position of the first frame
    uint32_t Offset;    // first frame in the ring
    uint32_t Frames;
    uint32_t Flags;
  };

  const uint32_t FCapacity, FPacketFrames, FFrameBytes;
  std::atomic<bool> FFailed{false};
  mutable std::mutex FLock;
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
  bool Failed() const { return FFailed.load(std::memory_order_acquire); }
};
