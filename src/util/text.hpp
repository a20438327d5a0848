// Text by Unicode code points: clipping to a number of characters, trimming white space, and
// the UTF-8 decoding both rely on. Invalid bytes count as one character each and are kept.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace nuvra {

// The first `n` code points of `s` (all of it when shorter).
std::string clipStr(std::string_view s, size_t n);

// `s` without Unicode white space at either end.
std::string trimSpace(std::string_view s);

// Number of code points in `s`.
size_t countChars(std::string_view s);

// Decodes the code point at `s[i]` and advances `i`. An invalid or truncated sequence yields
// U+FFFD and advances by one byte.
char32_t nextChar(std::string_view s, size_t& i);

// Appends the UTF-8 form of `c`.
void appendChar(std::string& out, char32_t c);

bool isUnicodeSpace(char32_t c);

}  // namespace nuvra
