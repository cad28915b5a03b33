// The program's text is UTF-8; the endpoint interfaces speak wide strings
// (one wchar_t per code point). Every conversion between the two goes through
// here, so that malformed text reads the same wherever it comes from.
#pragma once

#include <string>

// Each maximal ill-formed subsequence (a byte that cannot start a sequence,
// or a start with the continuation bytes that still fitted before the
// sequence broke off) becomes one U+FFFD. Overlong forms, surrogates and
// values above U+10FFFF are ill-formed.
std::wstring Utf8ToWide(const std::string& Text);
// Surrogates and values above U+10FFFF become U+FFFD.
std::string WideToUtf8(const std::wstring& Text);
