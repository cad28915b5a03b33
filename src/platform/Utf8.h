// The program's text is UTF-8; the endpoint interfaces speak wide strings
// (UTF-32 where wchar_t has 32 bits, as on Linux; UTF-16 where it has 16, as
// on Windows). Every conversion between the two goes through
// here, so that malformed text reads the same wherever it comes from.
#pragma once

#include <string>

// Each maximal ill-formed subsequence (a byte that cannot start a sequence,
// or a start with the continuation bytes that still fitted before the
// sequence broke off) becomes one U+FFFD. Overlong forms, surrogates and
// values above U+10FFFF are ill-formed.
std::wstring Utf8ToWide(const std::string& Text);
// Surrogates (in UTF-16, those not in a pair) and values above U+10FFFF
// become U+FFFD.
std::string WideToUtf8(const std::wstring& Text);
