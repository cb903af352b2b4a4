// Hexadecimal text in the tests, both ways: "00 A4 02 00" (spaces between bytes, or none) to
// bytes, with "NxBB" for N bytes BB; and bytes to text.
#ifndef ZERB_TESTS_COMMON_HEX_H
#define ZERB_TESTS_COMMON_HEX_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A text that is not whole digit pairs fails the calling test.
inline Bytes Hex(const std::string &text) {
  Bytes out;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string token = text.substr(pos, end - pos);
    pos = end;
    const size_t times = token.find('x');
    if (times != std::string::npos) {
      const size_t count = std::stoul(token.substr(0, times));
      out.insert(out.end(), count,
                 static_cast<uint8_t>(std::stoul(token.substr(times + 1), nullptr, 16)));
      continue;
    }
    if (token.size() % 2 != 0) ADD_FAILURE() << "odd hex digits in \"" << text << '"';
    for (size_t i = 0; i + 1 < token.size(); i += 2) {
      out.push_back(static_cast<uint8_t>(std::stoul(token.substr(i, 2), nullptr, 16)));
    }
  }
  return out;
}

// Two digits a byte, lower case unless upper is asked for.
inline std::string HexText(const uint8_t *p, size_t n, bool upper = false) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(two, sizeof two, upper ? "%02X" : "%02x", p[i]);
    s += two;
  }
  return s;
}

inline std::string HexText(const Bytes &bytes, bool upper = false) {
  return HexText(bytes.data(), bytes.size(), upper);
}

#endif
