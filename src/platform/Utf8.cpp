#include "Utf8.h"

namespace {

constexpr wchar_t Replacement = 0xFFFD;

bool IsScalar(char32_t C) { return C <= 0x10FFFF && (C < 0xD800 || C > 0xDFFF); }

// A wide string holds UTF-32 where wchar_t has 32 bits (Linux) and UTF-16
// where it has 16 (Windows): there a character above U+FFFF takes two.
constexpr bool WideIsUtf16 = sizeof(wchar_t) == 2;

void AppendCode(std::wstring& Out, char32_t Code) {
  if (WideIsUtf16 && Code > 0xFFFF) {
    Code -= 0x10000;
    Out += static_cast<wchar_t>(0xD800 + (Code >> 10));
    Out += static_cast<wchar_t>(0xDC00 + (Code & 0x3FF));
    return;
  }
  Out += static_cast<wchar_t>(Code);
}

}  // namespace

std::wstring Utf8ToWide(const std::string& Text) {
  std::wstring Out;
  Out.reserve(Text.size());
  const auto* P = reinterpret_cast<const unsigned char*>(Text.data());
  const size_t N = Text.size();
  size_t I = 0;
  while (I < N) {
    const unsigned char Lead = P[I];
    if (Lead < 0x80) {
      Out += static_cast<wchar_t>(Lead);
      ++I;
      continue;
    }
    // The lead byte fixes the length and the range of the second byte; that
    // range is what rules out overlong forms, surrogates and values above
    // U+10FFFF, so a sequence that passes it needs no further check.
    size_t Len = 0;
    char32_t Code = 0;
    unsigned char Low = 0x80, High = 0xBF;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
      Len = 2, Code = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
      Len = 3, Code = Lead & 0x0F;
      if (Lead == 0xE0) Low = 0xA0;
      if (Lead == 0xED) High = 0x9F;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
      Len = 4, Code = Lead & 0x07;
      if (Lead == 0xF0) Low = 0x90;
      if (Lead == 0xF4) High = 0x8F;
    } else {
      Out += Replacement;
      ++I;
      continue;
    }
    size_t Got = 1;
    for (; Got < Len && I + Got < N; ++Got) {
      const unsigned char Next = P[I + Got];
      if (Next < Low || Next > High) break;
      Code = (Code << 6) | (Next & 0x3F);
      Low = 0x80, High = 0xBF;
    }
    if (Got < Len) {
      Out += Replacement;
      I += Got;
      continue;
    }
    AppendCode(Out, Code);
    I += Len;
  }
  return Out;
}

std::string WideToUtf8(const std::wstring& Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    auto C = static_cast<char32_t>(Text[I]);
    if constexpr (WideIsUtf16) {
      C &= 0xFFFF;
      // A high surrogate followed by a low one is one character; any other
      // surrogate stands alone and is replaced.
      if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size()) {
        const auto Low = static_cast<char32_t>(Text[I + 1]) & 0xFFFF;
        if (Low >= 0xDC00 && Low <= 0xDFFF) {
          C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
          ++I;
        }
      }
    }
    if (!IsScalar(C)) C = Replacement;
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}
