// INI files with the semantics the definition file relies on: section and key names match
// without regard to letter case, blanks around keys and values are dropped, a value is at most
// 2047 characters, the first of a duplicated section or key wins, and every reading operation
// falls back to its default on a missing, empty or malformed value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelka {

inline constexpr std::size_t MaxIniValueLength = 2047;

// Strict parsers shared by the INI reader and every other reader of numbers in files.
// Integers: optional sign and decimal digits, or hexadecimal after "0x", "0X" or "$"
// (32-bit range). Reals: "." as decimal separator and an optional exponent, whatever the locale.
std::optional<std::int32_t> ParseInteger(std::string_view text);
std::optional<double> ParseReal(std::string_view text);

enum class TIniReadKind : std::uint8_t { rkText, rkInteger, rkBoolean, rkReal };

// One line of an INI file as written, duplicates and ignored lines included.
struct TIniItem {
  enum class TKind : std::uint8_t {
    ikSection, // "[name]"
    ikKey,     // "key = value"
    ikOther,   // neither a section, a key nor a comment: ignored
  };
  TKind Kind;
  int Line;            // from 1
  std::string Section; // the section it belongs to (its own name for a section line)
  std::string Key;     // keys: the key as written
  std::string Value;   // keys: the value as read (trimmed, unquoted, cut); others: the line
};

class TIniFile {
public:
  // Reads the file at `path` when it exists; a missing or unreadable file reads as empty.
  explicit TIniFile(std::string path);
  virtual ~TIniFile() = default;

  static TIniFile FromText(std::string_view text, std::string path = {});

  const std::string& FileName() const { return FFileName; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  // A section exists when it holds at least one key.
  bool SectionExists(std::string_view section) const;
  // A key exists when its section holds a line for it, whatever the value.
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The value as stored (trimmed, unquoted, cut), not told to OnRead; nothing without the key.
  // For a loader that refuses a malformed value instead of taking its default.
  std::optional<std::string> RawValue(std::string_view section, std::string_view key) const;

  // Writing (the settings file). Values are kept in memory until UpdateFile.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteFloat(std::string_view section, std::string_view key, double value);
  // Writes every section back to FileName(); returns false when the file cannot be written.
  bool UpdateFile() const;

  // Every line that is not blank or a comment, in file order, as the file was read.
  const std::vector<TIniItem>& Items() const { return FItems; }

  // Told every reading operation: the section, the key, the kind, the default and the value
  // returned, both as text. Lets a caller see which keys the loaders read, with which defaults.
  std::function<void(std::string_view section, std::string_view key, TIniReadKind kind, std::string_view def,
                     std::string_view result)>
      OnRead;

private:
  struct TEntry {
    std::string Key;   // as written
    std::string Value; // trimmed, cut to MaxIniValueLength
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
    // Entries by key in lower case, kept once a section has many keys: a scan serves the few.
    std::unordered_map<std::string, std::size_t> Index;
  };

  TIniFile() = default;
  void Parse(std::string_view text);
  TSection& AddSection(std::string_view name);
  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);
  const TEntry* FindEntry(std::string_view section, std::string_view key) const;
  static const TEntry* FindIn(const TSection& section, std::string_view key);
  static void AddEntry(TSection& section, std::string_view key, std::string_view value);
  std::int32_t Integer(std::string_view section, std::string_view key, std::int32_t def) const;
  void Told(std::string_view section, std::string_view key, TIniReadKind kind, std::string_view def,
            std::string_view result) const;

  std::string FFileName;
  std::vector<TSection> FSections;
  // Index into FSections by the name in lower case: a definition may have many thousands.
  std::unordered_map<std::string, std::size_t> FSectionIndex;
  std::vector<TIniItem> FItems;
};

// Reader of the simulation definition file: an INI file reader with no operations of its own.
class TDefinitionFile : public TIniFile {
public:
  using TIniFile::TIniFile;
  TDefinitionFile(TIniFile&& file) : TIniFile(std::move(file)) {}
};

} // namespace zelka
