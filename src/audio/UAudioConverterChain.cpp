// TAudioConverter: works out the stages between the input format and the
// output format, builds the chain ending in the file sink, and rebuilds it
// after every change of format or file.
#include <algorithm>

#include "UAudioConverter.h"
#include "UDriftResampler.h"

TAudioConverter::TAudioConverter() = default;

TAudioConverter::~TAudioConverter() {
  TAudioConverter::Finish();
  ClearConverters();
  OutFile.reset();
}

bool TAudioConverter::SetInFormat(const WAVEFORMATEX* Fmt) {
  if (Fmt == nullptr || !CopyFormat(InFormat, Fmt)) return false;
  Reset();
  return true;
}

bool TAudioConverter::SetOutFormat(const WAVEFORMATEX* Fmt) {
  if (Fmt == nullptr || !CopyFormat(OutFormat, Fmt)) return false;
  Reset();
  return true;
}

bool TAudioConverter::SetOutFileName(const std::string& Name) {
  Reset();
  FinishedFileError.clear();
  OutFile = CreateAudioFile(Name);
  if (OutFile && OutFormat) OutFile->SetFormat(OutFormat.get());
  if (Drift && OutFormat) Drift->Reset(*OutFormat, OutFile.get());
  Trace("TAudioConverter.SetOutFileName: " + Name);
  return OutFile != nullptr;
}

std::string TAudioConverter::GetOutFileName() const { return OutFile ? OutFile->GetFileName() : std::string(); }

bool TAudioConverter::OpenOutFile() { return OutFile && OutFile->Open(); }

std::string TAudioConverter::GetOutFileError() const { return OutFile ? OutFile->GetLastError() : FinishedFileError; }

bool TAudioConverter::Write(const void* Data, int32_t DataSize) {
  if (Data == nullptr || DataSize < 0) {
    LastError = "TAudioConverter.Write: Invalid params";
    Trace(LastError);
    return false;
  }
  if (DataSize == 0) {
    Trace("TAudioConverter.Write: DataSize = 0");
    return true;
  }
  if (!InFormat || !OutFormat) {
    LastError = "TAudioConverter.Write: Format is not set";
    Trace(LastError);
    return false;
  }
  // The converter only ever converts; it never copies bytes straight to the file.
  if (FormatsEqual(InFormat.get(), OutFormat.get())) {
    LastError = "Formats are equal";
    Trace(LastError);
    return false;
  }
  if (NeedsRebuild && !BuildChain()) return false;
  if (!First->Write(Data, DataSize)) {
    LastError = Converters.front()->LastError;
    Trace(LastError);
    return false;
  }
  return true;
}

void TAudioConverter::FollowClock(bool On) {
  Follow = On;
  if (On && !Drift) {
    Drift = std::make_unique<TDriftResampler>();
    if (OutFormat) Drift->Reset(*OutFormat, OutFile.get());
  }
  NeedsRebuild = true;
}

void TAudioConverter::MapInput(double InFrame, double OutFrame) {
  if (!Follow || !Drift || !InFormat || !OutFormat) return;
  Drift->Map(InFrame * OutFormat->nSamplesPerSec / InFormat->nSamplesPerSec, OutFrame);
}

void TAudioConverter::EndOutputAt(uint64_t Frames) {
  if (Follow && Drift) Drift->EndAt(Frames);
}

uint64_t TAudioConverter::GetOutputFrames() const { return Follow && Drift ? Drift->OutputFrames() : 0; }

bool TAudioConverter::Finish() {
  Trace("TAudioConverter.Finish");
  // A file that follows a clock is as long as the map says even when no
  // frame came: the chain is there to carry the end.
  if (Follow && NeedsRebuild && OutFile && InFormat && OutFormat) BuildChain();
  const bool Result = First != nullptr ? First->Finish() : false;
  if (OutFile) {
    if (!Converters.empty()) Converters.back()->Next = nullptr;
    FinishedFileError = OutFile->GetLastError();
    OutFile.reset();
  }
  return Result;
}

void TAudioConverter::Reset() {
  NeedsRebuild = true;
  Finish();
}

void TAudioConverter::ClearConverters() {
  // Unlinked first, so that a stage finishing on its way out pushes nothing into
  // a stage already gone.
  for (auto& Stage : Converters) Stage->Next = nullptr;
  Converters.clear();
  First = nullptr;
}

bool TAudioConverter::BuildChain() {
  ClearConverters();
  WAVEFORMATEX M = Pcm16Derivative(*InFormat);

  // Stage 1 makes 16-bit PCM of at most two channels at the input's rate.
  std::unique_ptr<TBaseAudioConverter> Stage;
  if (IsFloatFormat(InFormat.get()))
    Stage = std::make_unique<TFloatToPcmConverter>();
  else
    Stage = std::make_unique<TAcmConverter>();
  Stage->SetInFormat(InFormat.get());
  Stage->SetOutFormat(&M);  // the float stage refuses: its output is M already
  Converters.push_back(std::move(Stage));

  // Rate and channels; the output stays 16-bit whatever depth was asked for.
  if (OutFormat->nChannels != M.nChannels || OutFormat->nSamplesPerSec != M.nSamplesPerSec ||
      OutFormat->wBitsPerSample != M.wBitsPerSample) {
    Stage = std::make_unique<TAcmConverter>();
    Stage->SetInFormat(&M);
    FillPcmFormat(OutFormat->nSamplesPerSec, OutFormat->nChannels, 16, &M);
    Stage->SetOutFormat(&M);
    Converters.push_back(std::move(Stage));
  }

  // The encoder, for an output that is not PCM.
  if (OutFormat->wFormatTag != M.wFormatTag) {
    Stage = std::make_unique<TAcmConverter>();
    Stage->SetInFormat(&M);
    Stage->SetOutFormat(OutFormat.get());
    Converters.push_back(std::move(Stage));
  }

  if (Converters.empty()) {
    LastError = "No converters";
    Trace(LastError);
    return false;
  }
  for (size_t I = 0; I + 1 < Converters.size(); ++I) Converters[I]->Next = Converters[I + 1].get();
  // A rate converter's lead-in is left out before the file: what the file
  // holds starts with the first frame that came in.
  LeadIn = 0;
  for (const auto& S : Converters)
    if (S->InFormat && S->OutFormat && S->OutFormat->nSamplesPerSec == OutFormat->nSamplesPerSec)
      LeadIn += TAcmConverter::LeadInFrames(*S->InFormat, *S->OutFormat);
  IWritable* Tail = OutFile.get();
  if (Follow && Drift && OutFile && OutFormat->wFormatTag == WAVE_FORMAT_PCM) {
    Drift->Relink(OutFile.get());
    Tail = Drift.get();
  }
  if (LeadIn > 0 && OutFile) {
    Trim.Reset(uint64_t(LeadIn) * OutFormat->nBlockAlign, Tail);
    Converters.back()->Next = &Trim;
  } else {
    Converters.back()->Next = Tail;
  }
  First = Converters.front().get();
  NeedsRebuild = false;
  Trace("Subconverter count: " + std::to_string(Converters.size()));
  return true;
}

bool TLeadTrim::Write(const void* Data, int32_t DataSize) {
  if (Data == nullptr || DataSize < 0) return false;
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  const auto Skip = static_cast<int32_t>(std::min<uint64_t>(FSkip, uint64_t(DataSize)));
  FSkip -= uint64_t(Skip);
  if (Skip == DataSize && DataSize > 0) return true;
  return FNext ? FNext->Write(Bytes + Skip, DataSize - Skip) : true;
}
