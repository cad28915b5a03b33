#include "PulseCaptureRing.h"

#include <algorithm>
#include <cstring>

TPulseCaptureRing::TPulseCaptureRing(uint32_t CapacityFrames, uint32_t PacketFrames, uint32_t FrameBytes,
                                     uint32_t Rate)
    : FCapacity(CapacityFrames),
      FPacketFrames(PacketFrames),
      FFrameBytes(FrameBytes),
      FRate(Rate),
      FData(new uint8_t[static_cast<size_t>(CapacityFrames) * FrameBytes]),
      // Joined fragments fill packets at least half on average; the margin is
      // for the short ones at the ring's end and around holes.
      FPackets(2 * ((static_cast<size_t>(CapacityFrames) + PacketFrames - 1) / PacketFrames) + 16) {}

void TPulseCaptureRing::SetEvent(std::shared_ptr<TAudioEvent> Event) {
  std::lock_guard<std::mutex> Lock(FLock);
  FEvent = std::move(Event);
}

void TPulseCaptureRing::Fail() {
  FFailed.store(true, std::memory_order_release);
  std::shared_ptr<TAudioEvent> Event;
  {
    std::lock_guard<std::mutex> Lock(FLock);
    Event = FEvent;
  }
  if (Event) Event->Set();
}

void TPulseCaptureRing::HeldBack(REFERENCE_TIME Delay) {
  std::lock_guard<std::mutex> Lock(FLock);
  FHeld[FHeldNext] = std::max<REFERENCE_TIME>(Delay, 0);
  FHeldNext = (FHeldNext + 1) % HeldBackSamples;
  ++FHeldCount;
}

size_t TPulseCaptureRing::HeldBackCount() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FHeldCount;
}

REFERENCE_TIME TPulseCaptureRing::HeldBackLocked() const {
  REFERENCE_TIME Sorted[HeldBackSamples];
  std::copy(FHeld, FHeld + HeldBackSamples, Sorted);
  std::sort(Sorted, Sorted + HeldBackSamples);
  return Sorted[HeldBackSamples / 2];
}

void TPulseCaptureRing::Append(const void* Data, size_t Bytes, REFERENCE_TIME Arrival) {
  uint64_t Frames = Bytes / FFrameBytes;
  if (Frames == 0) return;
  std::lock_guard<std::mutex> Lock(FLock);
  const bool Timed = Arrival >= 0 && FRate > 0;
  AppendLocked(Data, Frames, Timed ? Arrival : NoBound, FWritten + Frames);
}

void TPulseCaptureRing::AppendLocked(const void* Data, uint64_t Frames, REFERENCE_TIME Arrival, uint64_t End) {
  const auto* From = static_cast<const uint8_t*>(Data);
  const uint32_t Kind = Data ? 0 : AUDCLNT_BUFFERFLAGS_SILENT;
  // The bound a packet starting at Position gets from this fragment.
  auto BoundOf = [&](uint64_t Position) {
    return Arrival == NoBound ? NoBound : Arrival - FramesToTime(End - Position, FRate);
  };
  while (Frames > 0) {
    const uint32_t Write = FCount ? (Packet(FCount - 1).Offset + Packet(FCount - 1).Frames) % FCapacity : 0;
    TPacket* Last = FCount ? &Packet(FCount - 1) : nullptr;
    // The last packet grows while it is of the same kind, ends where this
    // piece starts, and has not been reported to the capture thread.
    const bool Join = Last && !FGap && (Last->Flags & AUDCLNT_BUFFERFLAGS_SILENT) == Kind &&
                      Last->Frames < FPacketFrames && Last->Offset + Last->Frames == Write &&
                      !(FCount == 1 && (FFrontSealed || FOut));
    if (FUsed == FCapacity || (!Join && FCount == FPackets.size())) {
      FDropped += Frames;
      FWritten += Frames;
      FGap = true;
      return;
    }
    // Room up to the end of the ring or the start of the data held.
    const uint32_t Room = std::min(FCapacity - FUsed, FCapacity - Write);
    const uint32_t Limit = Join ? FPacketFrames - Last->Frames : FPacketFrames;
    const uint32_t N = static_cast<uint32_t>(std::min<uint64_t>(Frames, std::min(Room, Limit)));
    uint8_t* To = FData.get() + static_cast<size_t>(Write) * FFrameBytes;
    const size_t NBytes = static_cast<size_t>(N) * FFrameBytes;
    if (From) {
      std::memcpy(To, From, NBytes);
      From += NBytes;
    } else {
      std::memset(To, 0, NBytes);
    }
    if (Join) {
      Last->Frames += N;
      Last->Bound = std::min(Last->Bound, BoundOf(Last->Position));
    } else {
      Packet(FCount) = TPacket{FWritten, Write, N, Kind | (FGap ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0u),
                               BoundOf(FWritten)};
      ++FCount;
      FGap = false;
    }
    FUsed += N;
    FWritten += N;
    Frames -= N;
  }
}

HRESULT TPulseCaptureRing::GetNextPacketSize(uint32_t* Frames) {
  if (!Frames) return E_POINTER;
  *Frames = 0;
  if (Failed()) return AUDCLNT_E_DEVICE_INVALIDATED;
  std::lock_guard<std::mutex> Lock(FLock);
  if (FCount == 0) return S_OK;
  FFrontSealed = true;
  *Frames = Packet(0).Frames;
  return S_OK;
}

HRESULT TPulseCaptureRing::GetBuffer(uint8_t** Data, uint32_t* Frames, uint32_t* Flags, uint64_t* DevicePosition,
                                     uint64_t* QpcPosition) {
  if (!Data || !Frames || !Flags) return E_POINTER;
  *Data = nullptr;
  *Frames = 0;
  *Flags = 0;
  std::lock_guard<std::mutex> Lock(FLock);
  if (FOut) return AUDCLNT_E_OUT_OF_ORDER;
  if (Failed()) return AUDCLNT_E_DEVICE_INVALIDATED;
  if (FCount == 0) return AUDCLNT_S_BUFFER_EMPTY;
  // The bytes stay put until ReleaseBuffer: the producer writes only where
  // no packet is held.
  const TPacket& P = Packet(0);
  *Data = FData.get() + static_cast<size_t>(P.Offset) * FFrameBytes;
  *Frames = P.Frames;
  *Flags = P.Flags;
  if (DevicePosition) *DevicePosition = P.Position;
  // Not an observation yet: no arrival to go by, or the server has not said
  // often enough what it holds back. (A ring without a rate gives none.)
  const bool Good = FRate > 0 && P.Bound != NoBound && FHeldCount >= HeldBackSamples;
  if (FRate > 0 && !Good) *Flags |= AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR;
  if (QpcPosition)
    *QpcPosition = Good ? static_cast<uint64_t>(std::max<REFERENCE_TIME>(P.Bound - HeldBackLocked(), 0)) : 0;
  FFrontSealed = true;
  FOut = true;
  return S_OK;
}

HRESULT TPulseCaptureRing::ReleaseBuffer(uint32_t FramesRead) {
  std::lock_guard<std::mutex> Lock(FLock);
  if (!FOut) return AUDCLNT_E_OUT_OF_ORDER;
  if (FramesRead != 0 && FramesRead != Packet(0).Frames) return E_INVALIDARG;
  FOut = false;
  if (FramesRead == 0) return S_OK;  // the same packet comes back next time
  FUsed -= FramesRead;
  FFirst = (FFirst + 1) % FPackets.size();
  --FCount;
  FFrontSealed = false;
  return S_OK;
}

uint64_t TPulseCaptureRing::DroppedFrames() const {
  std::lock_guard<std::mutex> Lock(FLock);
  return FDropped;
}
