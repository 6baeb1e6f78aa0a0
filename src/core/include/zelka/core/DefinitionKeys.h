// The one table of every section and key a simulation definition file may hold: type, default,
// unit and meaning. The loaders take their defaults from it, the definition checker knows the
// valid names from it, and the key reference in docs/ is generated from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

enum class TKeyType : std::uint8_t { ktInteger, ktBoolean, ktReal, ktText };

std::string_view KeyTypeName(TKeyType type);

// Section patterns: "%d" stands for a number written without leading zeros, "*" for any
// non-empty name, "(a|b|c)" for one of the words. Names ignore letter case.
struct TDefinitionKey {
  std::string_view Section;
  std::string_view Key;
  TKeyType Type;
  double Default;               // integer, boolean and real keys
  std::string_view TextDefault; // text keys
  // Set when the default is not a fixed value (another key's value, the profile's value...);
  // Default then holds the value used when that source is absent too.
  std::string_view DefaultNote;
  std::string_view Unit;
  // Only read in this case (for obstacles: the obstacle type whose key this is).
  std::string_view When;
  std::string_view Meaning;
  // Part of a robot description: read under "robot" for the robot and under "opponent" for the
  // opponent (or under the base name that "sameas" gives, for the sensors and the controller).
  bool Description = false;
};

std::span<const TDefinitionKey> DefinitionKeys();

// The row of a key; `when` picks among rows that differ only by it (empty: the first one).
// Raises std::logic_error for a key that is not in the table: a loader asked for a name the
// table does not know.
const TDefinitionKey& DefinitionKey(std::string_view section, std::string_view key, std::string_view when = {});

// Defaults of the table, for the loaders.
std::int32_t DefaultInteger(std::string_view section, std::string_view key, std::string_view when = {});
bool DefaultBoolean(std::string_view section, std::string_view key);
double DefaultReal(std::string_view section, std::string_view key, std::string_view when = {});

// Whether a section name matches a section pattern of the table.
bool SectionMatches(std::string_view pattern, std::string_view name);

// The rows a section of a file is read with. `bases` are the lower-case names robot
// descriptions are read under: robot, opponent and the names "sameas" gives.
std::vector<const TDefinitionKey*> KeysOfSection(std::string_view section, std::span<const std::string> bases);

// The default as the reference and the checker tell it: "40", "0.005", "empty", "default".
std::string DefaultText(const TDefinitionKey& key);

// Words an obstacle's "type" accepts, and the type they make.
std::string_view ObstacleKind(std::string_view typeWord);

} // namespace zelka
