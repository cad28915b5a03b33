/*
 * Converts rates through a libsoxr handle made and freed by the ACM driver: Process feeds pieces,
 * Flush drains the frames the filter holds back by passing a null input, and Clear resets it for a
 * new stream.
 */
#include "Resampler.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

#include "AcmDriver.h"

TResampler::TResampler(uint32_t InRate, uint32_t OutRate, unsigned Channels) {
  FSoxr = vocatra::acm::CreateResampler(InRate, OutRate, Channels);
  if (!FSoxr)
    throw std::runtime_error("cannot convert " + std::to_string(InRate) + " Hz to " + std::to_string(OutRate) + " Hz");
}

TResampler::~TResampler() { vocatra::acm::DeleteResampler(FSoxr); }

size_t TResampler::Process(const int16_t* In, size_t InFrames, size_t& InUsed, int16_t* Out, size_t OutRoom) {
  size_t IDone = 0, ODone = 0;
  // A null input means the end to libsoxr: an empty piece must not say so.
  if (InFrames == 0) {
    InUsed = 0;
    return 0;
  }
  soxr_process(FSoxr, In, InFrames, &IDone, Out, OutRoom, &ODone);
  InUsed = IDone;
  return ODone;
}

size_t TResampler::Flush(int16_t* Out, size_t OutRoom) {
  size_t ODone = 0;
  // A null input marks the end of the stream; call again until ODone comes back 0.
  soxr_process(FSoxr, nullptr, 0, nullptr, Out, OutRoom, &ODone);
  return ODone;
}

void TResampler::Clear() { soxr_clear(FSoxr); }
