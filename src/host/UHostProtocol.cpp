/*
 * Holds the table of eight host requests and the text handling that both sides share. This covers
 * finding a request by word or by number, reading one request line, checking that text is UTF-8
 * the bus accepts, converting between UTF-8 and UTF-16, and measuring a name against the atom
 * limit. It also builds bus names and titles and gives the version number a host is told.
 * ParseHostRequest ties most of these together: it checks the line with IsBusText, resolves the
 * word with the Find functions and ParseNumber, and then reads the kind of argument the table
 * names.
 */
#include "UHostProtocol.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// clang-format off
constexpr std::array<THostRequest, 8> Requests{{
  {0x0401, "WM_HOST_START",   "Start",   "start",   THostArgument::FileName,  THostResult::Zero},
  {0x0402, "WM_HOST_STOP",    "Stop",    "stop",    THostArgument::None,      THostResult::ResultName},
  {0x0403, "WM_HOST_QUIT",    "Quit",    "quit",    THostArgument::None,      THostResult::Zero},
  {0x0404, "WM_HOST_SHOW",    "Show",    "show",    THostArgument::ShowFlags, THostResult::Zero},
  {0x0405, "WM_HOST_HIDE",    "Hide",    "hide",    THostArgument::None,      THostResult::Zero},
  {0x0406, "WM_HOST_VERSION", "Version", "version", THostArgument::None,      THostResult::Version},
  {0x040A, "WM_HOST_ABORT",   "Abort",   "abort",   THostArgument::None,      THostResult::Zero},
  {0x040B, "WM_HOST_REFRESH", "Refresh", "refresh", THostArgument::None,      THostResult::Zero},
}};
// clang-format on

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Strips only spaces and tabs at either end; other whitespace, such as CR, stays.
std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

}  // namespace

bool IsNameUnder(std::string_view Name, std::string_view Prefix) {
  // substr clamps its length, so a Name shorter than Prefix compares unequal and fails here
  // without any read past its end.
  if (Name.substr(0, Prefix.size()) != Prefix) return false;
  // The character after the prefix must be a dot: with prefix "a.B", "a.B.x" passes and "a.B2"
  // fails.
  return Name.size() == Prefix.size() || Name[Prefix.size()] == '.';
}

std::string ServiceNameFor(std::string_view Prefix, long long Pid, int Attempt) {
  // Appended piece by piece, not "_" + std::to_string(...): GCC 12 at -O3 reports a false -Wrestrict there.
  std::string Name(Prefix);
  Name += ".pid";
  Name += std::to_string(Pid);
  // The first attempt gets no suffix: pid 42 gives "<Prefix>.pid42", and attempt 3 gives
  // "<Prefix>.pid42_3".
  if (Attempt > 1) {
    Name += '_';
    Name += std::to_string(Attempt);
  }
  return Name;
}

bool IsBusText(std::string_view Text, std::string* Why) {
  auto Bad = [&](size_t At, const char* What) {
    // Positions are counted from 1, so a bad first byte reads "at byte 1".
    if (Why) *Why = std::string(What) + " at byte " + std::to_string(At + 1);
    return false;
  };
  for (size_t I = 0; I < Text.size();) {
    const auto B = static_cast<unsigned char>(Text[I]);
    if (B == 0) return Bad(I, "a NUL byte");
    if (B < 0x80) {
      ++I;
      continue;
    }
    // The length of the sequence and the least code point it may stand for.
    size_t Length = 0;
    uint32_t Code = 0, Least = 0;
    // The lead byte gives the length and the payload bits: 110xxxxx means two bytes, 1110xxxx
    // three, 11110xxx four; a continuation byte, or anything from 0xF8 up, used as a lead fails.
    if ((B & 0xE0) == 0xC0) {
      Length = 2, Code = B & 0x1F, Least = 0x80;
    } else if ((B & 0xF0) == 0xE0) {
      Length = 3, Code = B & 0x0F, Least = 0x800;
    } else if ((B & 0xF8) == 0xF0) {
      Length = 4, Code = B & 0x07, Least = 0x10000;
    } else {
      return Bad(I, "not UTF-8");
    }
    // A sequence that would run past the end is refused before any of its bytes are read.
    if (I + Length > Text.size()) return Bad(I, "not UTF-8 (a cut sequence)");
    for (size_t K = 1; K < Length; ++K) {
      const auto C = static_cast<unsigned char>(Text[I + K]);
      if ((C & 0xC0) != 0x80) return Bad(I, "not UTF-8");
      Code = (Code << 6) | (C & 0x3F);
    }
    // Overlong forms fail because each length has a least value: C0 80 decodes to 0, which is
    // below 0x80; surrogates and values above U+10FFFF fail as well.
    if (Code < Least || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return Bad(I, "not UTF-8");
    I += Length;
  }
  return true;
}

std::string RecorderTitle(std::string_view Argument) {
  std::string Title = "Kelto Vocatra [";
  Title += Argument;
  Title += ']';
  return Title;
}

size_t Utf16Length(std::string_view Utf8) {
  size_t Units = 0;
  for (const char C : Utf8) {
    const auto B = static_cast<unsigned char>(C);
    // Counts lead bytes only, and a four-byte lead stands for a character above U+FFFF, which
    // needs a surrogate pair: "a", U+00E9 and U+1F600 give 1 + 1 + 2 = 4 units.
    if ((B & 0xC0) == 0x80) continue;  // a continuation byte
    Units += (B & 0xF8) == 0xF0 ? 2 : 1;
  }
  return Units;
}

std::u16string Utf8ToUtf16(std::string_view Utf8) {
  std::u16string Out;
  // Reserving the byte count is enough, because no character takes more UTF-16 units than it takes
  // UTF-8 bytes.
  Out.reserve(Utf8.size());
  for (size_t I = 0; I < Utf8.size();) {
    const auto B = static_cast<unsigned char>(Utf8[I]);
    // Input is not validated here, since callers pass text already checked by IsBusText; the inner
    // loop never reads past the end of the input.
    size_t Length = B < 0x80 ? 1 : (B & 0xE0) == 0xC0 ? 2 : (B & 0xF0) == 0xE0 ? 3 : 4;
    uint32_t Code = Length == 1 ? B : Length == 2 ? B & 0x1F : Length == 3 ? B & 0x0F : B & 0x07;
    for (size_t K = 1; K < Length && I + K < Utf8.size(); ++K)
      Code = (Code << 6) | (static_cast<unsigned char>(Utf8[I + K]) & 0x3F);
    I += Length;
    // Above U+FFFF the value becomes a surrogate pair: for U+1F600, subtracting 0x10000 leaves
    // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (Code >= 0x10000) {
      Code -= 0x10000;
      Out += char16_t(0xD800 + (Code >> 10));
      Out += char16_t(0xDC00 + (Code & 0x3FF));
    } else {
      Out += char16_t(Code);
    }
  }
  return Out;
}

std::string Utf16ToUtf8(std::u16string_view Utf16, bool* Whole) {
  std::string Out;
  Out.reserve(Utf16.size());
  if (Whole) *Whole = true;
  for (size_t I = 0; I < Utf16.size(); ++I) {
    uint32_t Code = Utf16[I];
    if (Code >= 0xD800 && Code <= 0xDBFF && I + 1 < Utf16.size() && Utf16[I + 1] >= 0xDC00 &&
        Utf16[I + 1] <= 0xDFFF) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Utf16[++I] - 0xDC00);
    } else if (Code >= 0xD800 && Code <= 0xDFFF) {
      Code = 0xFFFD;
      if (Whole) *Whole = false;
    }
    // Standard UTF-8 encoding by range: one byte up to 0x7F, two up to 0x7FF, three up to 0xFFFF,
    // otherwise four.
    if (Code < 0x80) {
      Out += char(Code);
    } else if (Code < 0x800) {
      Out += char(0xC0 | (Code >> 6));
      Out += char(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
      Out += char(0xE0 | (Code >> 12));
      Out += char(0x80 | ((Code >> 6) & 0x3F));
      Out += char(0x80 | (Code & 0x3F));
    } else {
      Out += char(0xF0 | (Code >> 18));
      Out += char(0x80 | ((Code >> 12) & 0x3F));
      Out += char(0x80 | ((Code >> 6) & 0x3F));
      Out += char(0x80 | (Code & 0x3F));
    }
  }
  return Out;
}

bool FitsAtom(std::string_view Name, std::string* Why) {
  const size_t Units = Utf16Length(Name);
  // The limit counts UTF-16 units, not bytes: 254 characters above U+FFFF make 508 units and fail.
  if (Units <= AtomNameLimit) return true;
  if (Why)
    *Why = "the name is " + std::to_string(Units) + " characters long, an atom carries " +
           std::to_string(AtomNameLimit);
  return false;
}

std::span<const THostRequest> HostRequests() { return Requests; }

const THostRequest* FindHostRequestByNumber(uint32_t Number) {
  // A linear search over the eight entries; null when no number matches.
  for (const auto& R : Requests)
    if (R.Number == Number) return &R;
  return nullptr;
}

const THostRequest* FindHostRequestByWord(std::string_view Word) {
  // The comparison is exact and case-sensitive, so "Start" finds nothing; null when no word
  // matches.
  for (const auto& R : Requests)
    if (Word == R.Word) return &R;
  return nullptr;
}

bool ParseNumber(std::string_view Text, uint32_t& Value) {
  int Base = 10;
  // Only a "0x", "0X" or "$" prefix switches to hex; "0401" on its own is read as decimal 401.
  if (Text.starts_with("0x") || Text.starts_with("0X")) {
    Text.remove_prefix(2);
    Base = 16;
  } else if (Text.starts_with("$")) {
    Text.remove_prefix(1);
    Base = 16;
  }
  // A bare "0x" or "$" leaves nothing and fails; from_chars also refuses any sign for this
  // unsigned type, so "-1" fails.
  if (Text.empty()) return false;
  const char* End = Text.data() + Text.size();
  auto [Ptr, Ec] = std::from_chars(Text.data(), End, Value, Base);
  // The whole text must be used and the value must fit 32 bits; "0x100000000" fails as out of
  // range.
  return Ec == std::errc() && Ptr == End;
}

TParsedRequest ParseHostRequest(std::string_view Line, bool AtomNames) {
  TParsedRequest Out;
  // Only one trailing CR is removed. Whole then keeps the line as it was before the leading blanks
  // are dropped, so the UTF-8 check covers every byte.
  if (Line.ends_with('\r')) Line.remove_suffix(1);
  const std::string_view Whole = Line;
  while (!Line.empty() && IsBlank(Line.front())) Line.remove_prefix(1);
  // Blank and comment lines return with neither request nor error, which ServeHostLine treats as
  // skipped; this test comes before the UTF-8 check, so a comment holding invalid bytes is still
  // skipped.
  if (Line.empty() || Line.front() == '#') return Out;
  if (std::string Why; !IsBusText(Whole, &Why)) {
    Out.Error = "the line is not text the recorder can take whole: " + Why;
    return Out;
  }

  size_t WordEnd = 0;
  while (WordEnd < Line.size() && !IsBlank(Line[WordEnd])) ++WordEnd;
  const std::string_view Word = Line.substr(0, WordEnd);
  std::string_view Rest = Line.substr(WordEnd);
  while (!Rest.empty() && IsBlank(Rest.front())) Rest.remove_prefix(1);

  const THostRequest* R = FindHostRequestByWord(Word);
  uint32_t Number = 0;
  // A word that reads as a number but names no request gets its own message; any other unknown
  // word falls through to the next check.
  if (!R && ParseNumber(Word, Number)) {
    R = FindHostRequestByNumber(Number);
    if (!R) {
      Out.Error = "no request has the number " + std::string(Word);
      return Out;
    }
  }
  if (!R) {
    Out.Error = "unknown request \"" + std::string(Word) + "\"";
    return Out;
  }

  switch (R->Argument) {
    case THostArgument::FileName:
      // Rest, with its inner and trailing blanks, is the file name; only the atom length is
      // checked here, because the UTF-8 check already covered the whole line.
      if (std::string Why; AtomNames && !FitsAtom(Rest, &Why)) {
        Out.Error = "the line is not text the recorder can take whole: " + Why;
        return Out;
      }
      Out.FileName = std::string(Rest);
      break;
    case THostArgument::ShowFlags: {
      const std::string_view Flags = TrimBlanks(Rest);
      // "buttons" gives 1, an empty argument leaves the default 0, and anything else must be a
      // number ParseNumber accepts.
      if (Flags == "buttons") {
        Out.Flags = 1;
      } else if (!Flags.empty() && !ParseNumber(Flags, Out.Flags)) {
        Out.Error = std::string(R->Word) + ": the flags are \"buttons\" or a number, not \"" + std::string(Flags) + "\"";
        return Out;
      }
      break;
    }
    case THostArgument::None:
      // Blanks after a request that takes nothing are allowed; any other text is an error.
      if (!TrimBlanks(Rest).empty()) {
        Out.Error = std::string(R->Word) + " takes no argument";
        return Out;
      }
      break;
  }
  // Request is set only once every check has passed, so a non-null Request always comes with an
  // empty Error.
  Out.Request = R;
  return Out;
}

int32_t VersionNumber(std::string_view FileVersion) {
  auto Part = [](std::string_view S) -> int32_t {
    int32_t V = 0;
    const char* End = S.data() + S.size();
    auto [Ptr, Ec] = std::from_chars(S.data(), End, V, 10);
    // An empty or partly numeric part counts as 0: "2x.5" gives 0 * 100 + 5 = 5.
    return Ec == std::errc() && Ptr == End && !S.empty() ? V : 0;
  };
  const size_t First = FileVersion.find('.');
  if (First == std::string_view::npos) return 0;
  const std::string_view Rest = FileVersion.substr(First + 1);
  const std::string_view Second = Rest.substr(0, Rest.find('.'));
  const int64_t N = int64_t(Part(FileVersion.substr(0, First))) * 100 + Part(Second);
  // Each part is an int32, so the sum is built in 64 bits, and a result outside the int32 range
  // gives 0.
  if (N > std::numeric_limits<int32_t>::max() || N < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(N);
}
