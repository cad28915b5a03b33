// The one UTF-8 decoder and encoder of the program: endpoint IDs and names
// from the sound server, and the program's own text.
#include <gtest/gtest.h>

#include "Utf8.h"

namespace {

const std::wstring R(1, wchar_t(0xFFFD));
// The wide string of one character: one wchar_t where it has 32 bits, a
// surrogate pair above U+FFFF where it has 16.
std::wstring Wide(char32_t C) {
  if (sizeof(wchar_t) == 2 && C > 0xFFFF)
    return {static_cast<wchar_t>(0xD800 + ((C - 0x10000) >> 10)), static_cast<wchar_t>(0xDC00 + ((C - 0x10000) & 0x3FF))};
  return std::wstring(1, static_cast<wchar_t>(C));
}

TEST(Utf8, DecodingReplacesEachMaximalIllFormedSubsequenceOnce) {
  struct {
    const char* What;
    std::string In;
    std::wstring Out;
  } Cases[] = {
      {"ascii", "Mic", L"Mic"},
      {"two-byte", "Стерео Микшер", L"Стерео Микшер"},
      {"smallest three-byte", "\xE0\xA0\x80", Wide(0x800)},
      {"largest three-byte", "\xEF\xBF\xBF", Wide(0xFFFF)},
      {"four-byte", "\xF0\x9F\x8E\xA4", Wide(0x1F3A4)},
      {"largest four-byte", "\xF4\x8F\xBF\xBF", Wide(0x10FFFF)},
      {"byte that starts nothing", "a\xFFz", L"a" + R + L"z"},
      {"lone continuation bytes", "\x80\xBF", R + R},
      {"overlong two-byte lead", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"cut short at the end", "\xE2\x82", R},
      {"cut short before a letter", "\xF0\x9F\x8E" "x", R + L"x"},
      {"cut short by another lead", "\xD0\xD0\xB0", R + L"а"},
  };
  for (const auto& K : Cases) EXPECT_EQ(Utf8ToWide(K.In), K.Out) << K.What;
}

TEST(Utf8, EncodingRoundTripsAndReplacesWhatIsNoCharacter) {
  EXPECT_EQ(WideToUtf8(L"Ёлка Ä € 𝄞"), "Ёлка Ä € 𝄞");
  EXPECT_EQ(Utf8ToWide(WideToUtf8(L"Ёлка Ä € 𝄞")), L"Ёлка Ä € 𝄞");
  EXPECT_EQ(WideToUtf8(Wide(0xD800)), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(Wide(0x10FFFF)), "\xF4\x8F\xBF\xBF");
  if constexpr (sizeof(wchar_t) == 4) {
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
  } else {
    // UTF-16: a surrogate out of its pair, or a pair the wrong way round, is
    // no character; a pair is one.
    struct {
      std::wstring In;
      std::string Out;
    } Cases[] = {{{wchar_t(0xDC00)}, "\xEF\xBF\xBD"},
                 {{wchar_t(0xD834), L'x'}, "\xEF\xBF\xBDx"},
                 {{wchar_t(0xDD1E), wchar_t(0xD834)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
                 {{wchar_t(0xD834), wchar_t(0xDD1E)}, "\xF0\x9D\x84\x9E"},
                 {{L'a', wchar_t(0xD834)}, "a\xEF\xBF\xBD"}};
    for (const auto& K : Cases) EXPECT_EQ(WideToUtf8(K.In), K.Out);
  }
}

}  // namespace
