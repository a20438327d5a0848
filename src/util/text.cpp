// UTF-8 walking, clipping by code points and white-space trimming.
#include "util/text.hpp"

namespace nuvra {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid or truncated.
size_t seqLen(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Lead bytes C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so
  // the ranges below leave them out.
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte must look like 10xxxxxx and adds 6 bits. For example, E2 80 A8 gives
    // 0x2, then 0x80, then 0x2028.
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, which is below 0x800), surrogate halves and
  // values above U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

char32_t nextChar(std::string_view s, size_t& i) {
  char32_t cp;
  size_t len = seqLen(s, i, cp);
  if (len == 0) {
    ++i;
    // Each bad byte becomes its own U+FFFD and counts as one character.
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void appendChar(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string clipStr(std::string_view s, size_t n) {
  size_t i = 0;
  // Advances by n decoded characters and then slices the original bytes, so invalid bytes are kept
  // as they are, not replaced. "ação" with n=3 takes 1+2+2 = 5 bytes.
  for (size_t k = 0; k < n && i < s.size(); ++k) nextChar(s, i);
  return std::string(s.substr(0, i));
}

size_t countChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) nextChar(s, i);
  return n;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Covers U+2000 to U+200A; U+200B is not in the set.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    char32_t c = nextChar(s, next);
    if (!isUnicodeSpace(c)) break;
    // Moves past the whole sequence, not one byte, so multibyte spaces such as U+3000 are trimmed
    // in full.
    begin = next;
  }
  // Walk forward remembering where the last non-space character ended.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    // end only moves to just after a non-space character, so trailing spaces never extend it. If
    // the input is all spaces, begin reaches the end of the string and the result is empty.
    if (!isUnicodeSpace(nextChar(s, i))) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace nuvra
