// Small text helpers of the core: letter case and blanks, ASCII only. Two kinds of blank are in
// use and named apart: a line's blanks (space, tab, CR, LF; "\v" and "\f" too where a file's
// values are read) and anything up to the space character (every control character), which a
// name or path is trimmed of.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zelka::text {

// Space, tab, carriage return or line feed.
constexpr bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A line's blank, a vertical tab or a form feed.
constexpr bool IsWhiteSpace(char c) { return IsLineBlank(c) || c == '\v' || c == '\f'; }
// The space character or any control character below it.
constexpr bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string LowerText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Equal but for the letter case of A-Z.
inline bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The text without the characters `blank` tells at either end.
template <typename IsBlank>
std::string_view TrimBy(std::string_view text, IsBlank blank) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}
inline std::string_view TrimWhiteSpace(std::string_view text) { return TrimBy(text, IsWhiteSpace); }
inline std::string_view TrimSpaceOrControl(std::string_view text) { return TrimBy(text, IsSpaceOrControl); }

} // namespace zelka::text
