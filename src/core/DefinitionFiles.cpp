/*
 * Parses INI text into ordered sections of key and value entries, then serves typed reads,
 * in-memory writes and a save back to disk. Parse fills two structures: FItems, a line-by-line
 * record of what was met, and FSections, the lookup data in which the first occurrence of a
 * section or key wins. Reads go through FindSection and FindIn, convert the stored text on demand,
 * and fall back to the caller's default. Writes change FSections only, and nothing reaches the
 * file until UpdateFile is called.
 */
#include "DefinitionFiles.h"
#include "Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace zelka {
namespace {

using text::LowerText;
using text::SameTextIgnoringCase;
using text::TrimWhiteSpace;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }


} // namespace

// Accepts surrounding white space, one optional sign, then decimal digits or hexadecimal after 0x
// or $. The whole text must be consumed, so "12a" yields nullopt rather than 12.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
  text = TrimWhiteSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with("$")) {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Parsed as unsigned because the sign is already stripped; from_chars then refuses a second
  // minus, so "--5" fails.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (base == 16) {
    // Hexadecimal texts name a 32-bit pattern: $FFFFFFFF is -1.
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    // Negation is done in unsigned arithmetic, where it wraps: -$1 gives -1, and -$80000000 stays
    // at the minimum value instead of overflowing.
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value)) : value;
  }
  // The negative range reaches one further than the positive: -2147483648 is accepted, 2147483648
  // is not. Widening to 64 bits keeps the negation from overflowing at that limit.
  if (negative) {
    if (magnitude > 2147483648ull) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 2147483647ull) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

// Checks the grammar by hand before converting, so forms from_chars would take, such as "inf" or
// "nan", are refused. Digits may stand on either side of the point: ".5" and "5." pass, "." alone
// does not.
std::optional<double> ParseReal(std::string_view text) {
  text = TrimWhiteSpace(text);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissaStart = i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are rejected as a
    // whole rather than read as 1.
    if (expDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars takes no leading "+"; it is locale-independent.
  std::string_view number = text;
  const bool negative = text[0] == '-';
  // Drops either sign, so the minus has to be put back on return. Reading text[0] above is valid
  // because at least one digit was found.
  number.remove_prefix(mantissaStart);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

// A file that can't be opened leaves the object empty but with its name kept, so values can still
// be written and UpdateFile can try to create it.
TIniFile::TIniFile(std::string path) : FFileName(std::move(path)) {
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Parse(text);
}

TIniFile TIniFile::FromText(std::string_view text, std::string path) {
  TIniFile file;
  file.FFileName = std::move(path);
  file.Parse(text);
  return file;
}

void TIniFile::Parse(std::string_view text) {
  // Skips the UTF-8 byte order mark, which would otherwise stick to the first line and hide its
  // opening bracket.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  TSection* current = nullptr;
  std::string currentName;
  bool currentIsDuplicate = false;
  int lineNumber = 0;
  while (!text.empty()) {
    const auto eol = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, eol);
    ++lineNumber;
    if (eol == std::string_view::npos) {
      text = {};
    } else {
      // CR LF is one line end.
      text.remove_prefix(eol + (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? 2 : 1));
    }
    line = TrimWhiteSpace(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      // Without a closing bracket the rest of the line is the name. Text after the bracket is
      // ignored: "[ A ] x" gives "A".
      const std::string_view name = TrimWhiteSpace(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      FItems.push_back({TIniItem::TKind::ikSection, lineNumber, std::string(name), {}, std::string(line)});
      currentName = name;
      // A section written twice: only its first occurrence is read.
      currentIsDuplicate = FindSection(name) != nullptr;
      if (!currentIsDuplicate) current = &AddSection(name);
      continue;
    }
    const auto eq = line.find('=');
    const std::string_view key = eq == std::string_view::npos ? std::string_view() : TrimWhiteSpace(line.substr(0, eq));
    // Lines with no "=" and lines with nothing before it are recorded in FItems but never become
    // entries.
    if (key.empty()) {
      FItems.push_back({TIniItem::TKind::ikOther, lineNumber, currentName, {}, std::string(line)});
      continue;
    }
    std::string_view value = TrimWhiteSpace(line.substr(eq + 1));
    // A value in matching quotes loses them, as the system's profile readers do.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.size() > MaxIniValueLength) value = value.substr(0, MaxIniValueLength);
    FItems.push_back({TIniItem::TKind::ikKey, lineNumber, currentName, std::string(key), std::string(value)});
    // FItems has already received the key, so keys ahead of the first section or inside a repeated
    // one stay visible there without affecting lookups. In a repeated section, current still
    // points at an earlier section and must not be used.
    if (!current || currentIsDuplicate) continue;
    if (!FindIn(*current, key)) AddEntry(*current, key, value);
  }
}

// Small sections have an empty Index and are scanned; larger ones are looked up by lowercased key.
// Both paths ignore case, so crossing the threshold doesn't change which entry is found.
const TIniFile::TEntry* TIniFile::FindIn(const TSection& section, std::string_view key) {
  if (!section.Index.empty()) {
    const auto found = section.Index.find(LowerText(key));
    return found == section.Index.end() ? nullptr : &section.Entries[found->second];
  }
  for (const auto& e : section.Entries)
    if (SameTextIgnoringCase(e.Key, key)) return &e;
  return nullptr;
}

// Callers check FindIn first, so keys stay unique. The 16th entry triggers indexing of all 16, and
// later ones are added singly. The index holds positions, not pointers, because Entries may
// reallocate as it grows.
void TIniFile::AddEntry(TSection& section, std::string_view key, std::string_view value) {
  constexpr std::size_t IndexedFrom = 16;
  section.Entries.push_back({std::string(key), std::string(value)});
  if (section.Entries.size() == IndexedFrom) {
    for (std::size_t i = 0; i < section.Entries.size(); ++i) section.Index.emplace(LowerText(section.Entries[i].Key), i);
  } else if (section.Entries.size() > IndexedFrom) {
    section.Index.emplace(LowerText(key), section.Entries.size() - 1);
  }
}

// The size is taken before the push, so it is the new section's position. Call only when
// FindSection finds nothing: emplace keeps an existing name, and the new section would be
// unreachable by lookup. The returned reference lasts only until the next section is added.
TIniFile::TSection& TIniFile::AddSection(std::string_view name) {
  FSectionIndex.emplace(LowerText(name), FSections.size());
  FSections.push_back({std::string(name), {}, {}});
  return FSections.back();
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  const auto found = FSectionIndex.find(LowerText(name));
  return found == FSectionIndex.end() ? nullptr : &FSections[found->second];
}

TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

const TIniFile::TEntry* TIniFile::FindEntry(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  return s ? FindIn(*s, key) : nullptr;
}

void TIniFile::Told(std::string_view section, std::string_view key, TIniReadKind kind, std::string_view def,
                    std::string_view result) const {
  if (OnRead) OnRead(section, key, kind, def, result);
}

// An entry with an empty value counts as absent here and yields the default, though ValueExists
// still reports it.
std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const TEntry* e = FindEntry(section, key);
  std::string result(e && !e->Value.empty() ? std::string_view(e->Value) : def);
  if (OnRead) Told(section, key, TIniReadKind::rkText, def, result);
  return result;
}

// Shared by ReadInteger and ReadBool without notifying OnRead, so each read is reported once,
// under its own kind. Text that isn't a valid integer gives the default.
std::int32_t TIniFile::Integer(std::string_view section, std::string_view key, std::int32_t def) const {
  const TEntry* e = FindEntry(section, key);
  if (!e) return def;
  return ParseInteger(e->Value).value_or(def);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const {
  const std::int32_t result = Integer(section, key, def);
  // Testing OnRead here, although Told does so too, avoids formatting the numbers when nobody
  // listens.
  if (OnRead) Told(section, key, TIniReadKind::rkInteger, std::to_string(def), std::to_string(result));
  return result;
}

// Booleans are numeric: any nonzero integer is true, while a word such as "true" doesn't parse and
// gives the default.
bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  const bool result = Integer(section, key, def ? 1 : 0) != 0;
  if (OnRead) Told(section, key, TIniReadKind::rkBoolean, def ? "1" : "0", result ? "1" : "0");
  return result;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const TEntry* e = FindEntry(section, key);
  const double result = e ? ParseReal(e->Value).value_or(def) : def;
  if (OnRead) Told(section, key, TIniReadKind::rkReal, fmt::format("{}", def), fmt::format("{}", result));
  return result;
}

// A section with a header but no entries counts as not existing.
bool TIniFile::SectionExists(std::string_view section) const {
  const TSection* s = FindSection(section);
  return s && !s->Entries.empty();
}

// Tells a missing key (nullopt) from an empty value, and doesn't notify OnRead.
std::optional<std::string> TIniFile::RawValue(std::string_view section, std::string_view key) const {
  const TEntry* e = FindEntry(section, key);
  if (!e) return std::nullopt;
  return e->Value;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindEntry(section, key) != nullptr;
}

// Replaces the value in place, keeping the entry's position and the key's original spelling, or
// appends a new entry, creating the section if needed.
void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  TSection* s = FindSection(section);
  if (!s) s = &AddSection(section);
  if (const TEntry* e = FindIn(*s, key))
    const_cast<TEntry*>(e)->Value = std::string(value);
  else
    AddEntry(*s, key, value);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
  // fmt's "{}" writes the shortest text that reads back as the same double, so finite values
  // survive a round trip through ParseReal.
  WriteString(section, key, fmt::format("{}", value));
}

// Output is built from FSections alone, so comment lines and repeated sections or keys from the
// source text aren't carried over.
bool TIniFile::UpdateFile() const {
  std::ostringstream out;
  for (const auto& s : FSections) {
    out << '[' << s.Name << "]\r\n";
    for (const auto& e : s.Entries) out << e.Key << '=' << e.Value << "\r\n";
    out << "\r\n";
  }
  // Binary mode keeps the explicit CR LF from being translated again on Windows.
  std::ofstream file(FFileName, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << out.str();
  // Flushing before the result is taken lets errors in buffered output show up in the return
  // value.
  return static_cast<bool>(file.flush());
}

} // namespace zelka
