#include "DefinitionChecker.h"
#include "Text.h"

#include "BatchRun.h"
#include "Config.h"
#include "DefinitionFiles.h"
#include "DefinitionKeys.h"
#include "FileLookup.h"
#include "FileClasses.h"
#include "PluginsBase.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include <system_error>
#include <utility>

namespace zelka {

namespace {

namespace fs = std::filesystem;

using text::LowerText;

std::string Trimmed(std::string_view text) { return std::string(text::TrimSpaceOrControl(text)); }

// Edit distance between two names, letter case ignored; any distance above `bound` reads as
// bound + 1. The bound lets a long or far name be dropped after a row or two.
std::size_t Distance(std::string_view a, std::string_view b, std::size_t bound) {
  // The distance is at least the difference in length, so a name too long or too short needs no
  // table.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > bound) return bound + 1;
  const std::string x = LowerText(a), y = LowerText(b);
  // One row of the edit-distance table: row[j] is the cost of turning the first i letters of x
  // into the first j of y. "widht" against "width" gives 2, as two swapped letters count as two
  // replacements.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // Keeps the upper-left neighbour, which the row overwrites as it goes.
    std::size_t diagonal = row[0];
    row[0] = i;
    std::size_t least = row[0];
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min(std::min(row[j], row[j - 1]) + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1));
      diagonal = above;
      least = std::min(least, row[j]);
    }
    // No row has a smaller least value than the row above it.
    if (least > bound) return bound + 1;
  }
  return std::min(row[y.size()], bound + 1);
}

// The candidate nearest to a misspelt name, or empty when none is near enough to be meant.
std::string Nearest(std::string_view name, const std::vector<std::string>& candidates) {
  // One edit for names of up to 4 letters, else a quarter of the length but at least 2: "widht"
  // allows 2 and a name of 12 letters 3.
  const std::size_t limit = name.size() <= 4 ? 1 : std::max<std::size_t>(2, name.size() / 4);
  std::string best;
  std::size_t bestDistance = limit + 1;
  for (const std::string& candidate : candidates) {
    // An exact match ends the search; it also keeps bestDistance - 1 below from wrapping round, as
    // the type is unsigned.
    if (bestDistance == 0) break;
    // The bound asks for a strictly nearer candidate, so among equals the first one stays.
    const std::size_t d = Distance(name, candidate, bestDistance - 1);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

std::string_view Article(TKeyType type) {
  switch (type) {
  case TKeyType::ktInteger: return "a whole number";
  case TKeyType::ktBoolean: return "0 or 1";
  case TKeyType::ktReal: return "a number";
  case TKeyType::ktText: return "a text";
  }
  return "a text";
}

// A Boolean is held to the rule for whole numbers: "true" fails, while 5 passes.
bool Parses(TKeyType type, std::string_view value) {
  switch (type) {
  case TKeyType::ktInteger:
  case TKeyType::ktBoolean: return ParseInteger(value).has_value();
  case TKeyType::ktReal: return ParseReal(value).has_value();
  case TKeyType::ktText: return true;
  }
  return true;
}

// What to write instead of a malformed value.
std::string Hint(TKeyType type, std::string_view value) {
  const std::string lower = LowerText(value);
  if (type == TKeyType::ktBoolean && (lower == "true" || lower == "yes" || lower == "on" || lower == "false" ||
                                      lower == "no" || lower == "off"))
    return "write 1 or 0";
  if (value.find(',') != std::string_view::npos && ParseReal(std::string(value).replace(value.find(','), 1, ".")))
    return "write \".\" as decimal separator";
  if (type != TKeyType::ktReal && ParseReal(value)) return "write a whole number";
  if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-' || value[0] == '+'))
    return "write the number alone, without unit or other text";
  return fmt::format("write {}", Article(type));
}

constexpr std::size_t Shown = 4;

// Numbered sections a count asks for and the file lacks: the first few names and how many.
struct TMissingSections {
  std::vector<std::string> First; // at most Shown
  std::int64_t Count = 0;
};

// Six missing sensors of the robot give the names [robot.sensor.0] to [robot.sensor.3], then "and
// 2 more".
std::string JoinSections(const TMissingSections& missing) {
  std::string text;
  for (std::size_t i = 0; i < missing.First.size(); ++i) text += (i ? ", [" : "[") + missing.First[i] + "]";
  if (missing.Count > static_cast<std::int64_t>(Shown)) text += fmt::format(" and {} more", missing.Count - Shown);
  return text;
}

std::string JoinFolders(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) text += (text.empty() ? "" : ", ") + folder;
  return text;
}

// Holds the state of one check: FFile is the file as written, FConfig what the reader makes of it,
// and many checks compare the two. Good for a single Run, which moves the findings out.
class TChecker {
public:
  TChecker(const std::string& fileName, const TBatchOverrides& overrides)
      : FFile(fileName), FFolder(fs::path(fileName).parent_path().string()), FOverrides(overrides) {}

  std::vector<TDefinitionFinding> Run() {
    std::vector<TConfigFinding> read;
    // Besides the configuration this collects the values the reader left out. They are reported
    // after the walk, so on a shared line the walk's finding comes first.
    FConfig = ReadConfig(FFile, &read);
    CollectBases();
    WalkLines();
    for (const TConfigFinding& finding : read) ReportRead(finding);
    if (!FFile.SectionExists("robot"))
      Report(0, "no [robot] section with keys: the file is refused (\"Invalid simulation definition file\"); "
                "describe the robot under [robot]");
    CheckMatchLength();
    CheckDescription("robot", FConfig.Robot);
    if (FConfig.OpponentPresent) CheckDescription("opponent", FConfig.Opponent);
    CheckObstacles();
    CheckRandomObstacles();
    CheckBatch();
    // A stable sort keeps findings on the same line in the order they were reported, and puts
    // those without a line at the top.
    std::stable_sort(FFindings.begin(), FFindings.end(),
                     [](const TDefinitionFinding& a, const TDefinitionFinding& b) { return a.Line < b.Line; });
    return std::move(FFindings);
  }

private:
  void Report(int line, std::string text) {
    // The opponent may share the robot's sections: each finding is told once.
    if (!FTold.insert({line, text}).second) return;
    FFindings.push_back({line, std::move(text)});
  }

  // A value the reader left out, on its line, under its section's name as written.
  void ReportRead(const TConfigFinding& finding) {
    // The finding may spell the section differently from the file; the file's own spelling is
    // shown when the section is there.
    const TIniItem* section = FindItem(finding.Section, {});
    Report(LineOf(finding.Section, finding.Key),
           fmt::format("[{}] {}", section ? section->Section : finding.Section, finding.Text));
  }

  // The first line of a key in its section, or of the section when the key is empty.
  const TIniItem* FindItem(std::string_view section, std::string_view key) const {
    // The index is built on the first lookup. emplace keeps the first entry of a section or key,
    // which is also the one that is read when something is written twice. It stores pointers to
    // the file's items, so those must stay in place for the whole check.
    if (FFirstItems.empty())
      for (const TIniItem& item : FFile.Items())
        if (item.Kind != TIniItem::TKind::ikOther)
          FFirstItems.emplace(std::pair(LowerText(item.Section), LowerText(item.Key)), &item);
    const auto found = FFirstItems.find(std::pair(LowerText(section), LowerText(key)));
    return found == FFirstItems.end() ? nullptr : found->second;
  }

  std::vector<std::int32_t> PresentNumbers(const std::string& prefix, std::int32_t count) const {
    return zelka::PresentNumbers(FFile, prefix, count);
  }

  // Walks the numbers from 0 alongside the present ones, which must be in ascending order. With
  // count 5 and 0, 2 and 3 present, Count is 2 and the names end in 1 and 4. The loop stops once
  // it has Shown names or all missing ones, so a huge count costs little; a negative count asks
  // for nothing.
  static TMissingSections Missing(const std::string& prefix, std::int32_t count, const std::vector<std::int32_t>& present) {
    TMissingSections missing;
    missing.Count = std::int64_t{std::max(count, 0)} - static_cast<std::int64_t>(present.size());
    std::size_t next = 0;
    for (std::int32_t i = 0; i < count && missing.First.size() < Shown && static_cast<std::int64_t>(missing.First.size()) < missing.Count; ++i) {
      if (next < present.size() && present[next] == i) {
        ++next;
        continue;
      }
      missing.First.push_back(fmt::format("{}.{}", prefix, i));
    }
    return missing;
  }

  // The line of a key, else of its section, else 0.
  int LineOf(std::string_view section, std::string_view key = {}) const {
    if (const TIniItem* item = FindItem(section, key)) return item->Line;
    if (const TIniItem* item = FindItem(section, {})) return item->Line;
    return 0;
  }

  // Robot descriptions may be read under "robot", "opponent" and the names "sameas" gives.
  void CollectBases() {
    FBases = {"robot", "opponent"};
    for (const char* prefix : {"robot", "opponent"}) {
      // Without "sameas" the default is the prefix itself, which is in the list already. Lower
      // case keeps two spellings of a name from counting as two bases.
      const std::string base = LowerText(FFile.ReadString(std::string(prefix) + ".sensors", "sameas", prefix));
      if (std::find(FBases.begin(), FBases.end(), base) == FBases.end()) FBases.push_back(base);
    }
  }

  std::vector<const TDefinitionKey*> RowsFor(std::string_view section) const { return KeysOfSection(section, FBases); }

  // Section names a misspelt one may have meant: made once, on the first unknown section.
  const std::vector<std::string>& SectionCandidates() {
    if (!FSectionCandidates.empty()) return FSectionCandidates;
    std::vector<std::string> names;
    // Table rows name sections by pattern. To be comparable with a written name, "%d" becomes 0,
    // "*" becomes "default" and a bracketed group gives one name per word.
    for (const TDefinitionKey& row : DefinitionKeys()) {
      std::vector<std::string> patterns{std::string(row.Section)};
      if (row.Description)
        for (const std::string& base : FBases) patterns.push_back(base + std::string(row.Section.substr(5)));
      for (std::string p : patterns) {
        if (const auto at = p.find("%d"); at != std::string::npos) p.replace(at, 2, "0");
        if (const auto at = p.find('*'); at != std::string::npos) p.replace(at, 1, "default");
        if (const auto open = p.find('('); open != std::string::npos) {
          const std::string words = p.substr(open + 1, p.find(')') - open - 1);
          // For the last word, bar is the end of the text and start moves one past it, which ends
          // the loop.
          for (std::size_t start = 0; start <= words.size();) {
            const std::size_t bar = std::min(words.find('|', start), words.size());
            names.push_back(p.substr(0, open) + words.substr(start, bar - start));
            start = bar + 1;
          }
          continue;
        }
        names.push_back(p);
      }
    }
    // Each section has many rows: keep each name once, where it first stands.
    std::set<std::string> seen;
    for (std::string& name : names)
      if (seen.insert(name).second) FSectionCandidates.push_back(std::move(name));
    return FSectionCandidates;
  }

  void UnknownSection(const TIniItem& item) {
    // "robot.sensor.01": numbers take no leading zero.
    std::string stripped;
    for (std::size_t i = 0; i < item.Section.size(); ++i) {
      // A zero is dropped at the start of a number when another digit follows: "robot.sensor.01"
      // becomes "robot.sensor.1", while "robot.sensor.0" and "robot.sensor.10" stay.
      const bool leadingZero = item.Section[i] == '0' && (i == 0 || item.Section[i - 1] == '.') &&
                               i + 1 < item.Section.size() && std::isdigit(static_cast<unsigned char>(item.Section[i + 1]));
      if (!leadingZero) stripped += item.Section[i];
    }
    // The name without the zero is suggested just when it is a known section; otherwise the
    // nearest candidate is.
    std::string suggestion = stripped != item.Section && !RowsFor(stripped).empty()
                                 ? stripped
                                 : Nearest(item.Section, SectionCandidates());
    Report(item.Line, fmt::format("unknown section [{}]: it is never read; {}", item.Section,
                                  suggestion.empty() ? "remove it or fix its name"
                                                     : fmt::format("did you mean [{}]?", suggestion)));
  }

  // A numbered section beyond its count is never read.
  void CheckNumbered(const TIniItem& item) {
    const std::string name = LowerText(item.Section);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return;
    const std::string owner = name.substr(0, dot);
    const std::string number = name.substr(dot + 1);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return;
    // Two families are counted: obstacles by [obstacles], and a description's sensors by the
    // section with the plural name, as "robot.sensor" by [robot.sensors].
    std::string countSection;
    if (owner == "obstacle")
      countSection = "obstacles";
    else if (owner.ends_with(".sensor"))
      countSection = owner + "s";
    else
      return;
    const std::int32_t count = FFile.ReadInteger(countSection, "count", 0);
    // Numbers start at 0, so a count of 3 covers 0 to 2 and [robot.sensor.3] is reported. Nine
    // digits fit a long of any platform, which keeps std::stol from throwing on a longer number.
    if (std::stol(number.substr(0, 9)) >= count)
      Report(item.Line, fmt::format("[{}] is never read: [{}] count is {}; raise the count or remove the section",
                                    item.Section, countSection, count));
  }

  // One pass in file order. A section line sets rows and skip for the key lines below it; the two
  // maps remember the line where each section and key first stood, so that a repeat can point to
  // it.
  void WalkLines() {
    std::map<std::string, int> sections;
    std::map<std::pair<std::string, std::string>, int> keys;
    std::vector<const TDefinitionKey*> rows;
    bool skip = true;
    for (const TIniItem& item : FFile.Items()) {
      const std::string section = LowerText(item.Section);
      switch (item.Kind) {
      case TIniItem::TKind::ikOther:
        Report(item.Line, fmt::format("\"{}\" is neither a [section], a key = value nor a comment: it is ignored",
                                      item.Value));
        break;
      case TIniItem::TKind::ikSection:
        if (const auto [at, added] = sections.emplace(section, item.Line); !added) {
          Report(item.Line, fmt::format("[{}] is written again: only its first occurrence (line {}) is read and "
                                        "the keys below are ignored; merge the two",
                                        item.Section, at->second));
          // The keys below a repeated section are not looked at, as the finding already says they
          // are ignored.
          skip = true;
          break;
        }
        rows = RowsFor(section);
        // An unknown section gets one finding, and its keys are passed over rather than reported
        // one by one.
        skip = rows.empty();
        if (skip)
          UnknownSection(item);
        else
          CheckNumbered(item);
        break;
      case TIniItem::TKind::ikKey:
        // An empty section name alone is not enough: a header written as [] has an empty name too,
        // and the map knows it by then.
        if (item.Section.empty() && !sections.count(section)) {
          Report(item.Line, fmt::format("key \"{}\" stands before any [section]: it is ignored", item.Key));
          break;
        }
        if (skip) break;
        if (const auto [at, added] = keys.emplace(std::pair(section, LowerText(item.Key)), item.Line); !added) {
          Report(item.Line, fmt::format("\"{}\" is written twice in [{}]: the first one (line {}) is read, this one "
                                        "is ignored",
                                        item.Key, item.Section, at->second));
          break;
        }
        CheckKey(item, rows);
        break;
      }
    }
  }

  // Checks one key in steps from "is it known" to "is its value in range", and stops at the first
  // problem, so a line gets at most one finding from here.
  void CheckKey(const TIniItem& item, const std::vector<const TDefinitionKey*>& rows) {
    const std::string key = LowerText(item.Key);
    std::vector<const TDefinitionKey*> matching;
    // Several rows can share a key, one for each obstacle type. The table's keys are compared as
    // they stand, so they must be in lower case.
    for (const TDefinitionKey* row : rows)
      if (row->Key == key) matching.push_back(row);
    if (matching.empty()) {
      std::vector<std::string> names;
      for (const TDefinitionKey* row : rows) names.emplace_back(row->Key);
      const std::string suggestion = Nearest(item.Key, names);
      Report(item.Line, fmt::format("unknown key \"{}\" in [{}]: it is never read; {}", item.Key, item.Section,
                                    suggestion.empty() ? "remove it or fix its name"
                                                       : fmt::format("did you mean \"{}\"?", suggestion)));
      return;
    }
    // Obstacle keys depend on the obstacle's type.
    const TDefinitionKey* row = matching.front();
    if (!row->When.empty() && row->Section == "obstacle.%d") {
      const std::string_view kind = ObstacleKind(FFile.ReadString(item.Section, "type", ""));
      const auto own = std::find_if(matching.begin(), matching.end(), [&](auto* r) { return r->When == kind; });
      // A kind that is not recognised keeps the first matching row, and the type itself is
      // reported by CheckObstacles. A known kind without a row for this key means that the key has
      // no effect there.
      if (!kind.empty() && own == matching.end()) {
        Report(item.Line, fmt::format("\"{}\" is not read for a {} obstacle: remove it", item.Key, kind));
        return;
      }
      if (own != matching.end()) row = *own;
    }
    if (row->Type == TKeyType::ktText) return;
    // Refused rather than read as its default: pairing silently off would mislead a comparison.
    if (row->Section == "batchrun" && row->Key == "layouts" && !item.Value.empty() && !ParseLayouts(item.Value)) {
      Report(item.Line, fmt::format("[{}] {} = {} is not a number of paired layouts (a whole number from 0 to {}): "
                                    "the load stops with \"Invalid value\"",
                                    item.Section, item.Key, item.Value, MaxLayouts));
      return;
    }
    // A row's note, where it has one, takes the place of its plain default in the messages.
    const std::string used = row->DefaultNote.empty() ? DefaultText(*row) : std::string(row->DefaultNote);
    if (item.Value.empty()) {
      Report(item.Line, fmt::format("[{}] {} is empty: {} is used; write {} or remove the line", item.Section,
                                    item.Key, used, Article(row->Type)));
      return;
    }
    // The range checks below dereference the parsed value without a test, so they depend on this
    // return.
    if (!Parses(row->Type, item.Value)) {
      Report(item.Line, fmt::format("[{}] {} = {} is not {}: {} is used instead; {}", item.Section, item.Key,
                                    item.Value, Article(row->Type), used, Hint(row->Type, item.Value)));
      return;
    }
    if (row->Section == "simulation" && row->Key == "solidobstacles") {
      const std::int32_t mode = *ParseInteger(item.Value);
      if (mode < 0 || mode > 2)
        Report(item.Line, fmt::format("[{}] {} = {} is not 0, 1 or 2: it is read as 1 (a move into an obstacle is "
                                      "refused); write 1, or 2 for sliding contacts",
                                      item.Section, item.Key, item.Value));
    }
    if (row->Section == "robot") CheckRobotValue(item, *ParseReal(item.Value));
  }

  // Values of the wheel and encoder keys that the robot cannot use as written.
  void CheckRobotValue(const TIniItem& item, double value) {
    const std::string key = LowerText(item.Key);
    std::string problem;
    // Written as a negated comparison so that a value that is not a number is caught too: it
    // compares false with everything.
    if (key == "wheelbase" && !(value > 0.0 && std::isfinite(value)))
      problem = "is not above 0: the width is used as the distance between the wheels; write that distance";
    else if (key == "motor.deadband" && value < 0.0)
      problem = "is below 0: it is read as 0 (no dead band); write a fraction of full speed from 0 to 1";
    else if (key == "motor.deadband" && value > 1.0)
      problem = "is above 1: no order can turn the wheels; write a fraction of full speed from 0 to 1";
    else if ((key == "encoder.resolution" || key == "odometry.noise" || key == "odometry.slip") &&
             !(value >= 0.0 && std::isfinite(value)))
      problem = "is not a number from 0 up: it is read as 0";
    if (!problem.empty())
      Report(item.Line, fmt::format("[{}] {} = {} {}", item.Section, item.Key, item.Value, problem));
  }

  void CheckMatchLength() {
    const std::int32_t seconds = FConfig.TimeToLive;
    // Zero and negative lengths are reported alike.
    if (seconds > 0) return;
    Report(LineOf("simulation", "timetolive"),
           fmt::format("a match lasts {} seconds: every match ends after its first step; set [simulation] "
                       "timetolive to the match length in whole seconds",
                       seconds));
  }

  void ReportMissingFile(int line, std::string_view what, const std::string& path,
                         const std::vector<std::string>& searched) {
    Report(line, fmt::format("{} {} names no file{}: the load stops with \"File not found\"", what, path,
                             searched.empty() ? std::string() : " (searched in " + JoinFolders(searched) + ")"));
  }

  void CheckDescription(const std::string& prefix, const TRobotConfig& robot) {
    // Without a wheel base of its own the width is the distance between the wheels.
    if (!(robot.Wheelbase > 0.0f))
      Report(LineOf(prefix, "width"),
             fmt::format("[{}] width = {}: the width is the distance between the wheels and must be above 0, "
                         "or the robot cannot move",
                         prefix, robot.Width));

    // Named as the file writes them: the description's own name, or what "sameas" gives.
    const std::string base = FFile.ValueExists(prefix + ".sensors", "sameas") ? robot.SensorsBase : prefix;
    const std::string sensors = base + ".sensors";
    const std::int32_t count = robot.SensorCount;
    // The load stops at this point, so going through the sensors would tell nothing more; the
    // controller section is still checked.
    if (count > MaxSensors) {
      Report(LineOf(sensors, "count"),
             fmt::format("[{}] count = {}: a robot has at most {} sensors; the load stops with \"Too many "
                         "sensors\"",
                         sensors, count, MaxSensors));
      return CheckController(base + ".controller", robot.Controller);
    }
    const std::vector<std::int32_t> present = PresentNumbers(base + ".sensor", count);
    // Just the sections that exist are checked one by one. The missing ones share a single finding
    // below, as they have no lines of their own to point to.
    for (const std::int32_t i : present)
      CheckSensor(prefix, robot, fmt::format("{}.sensor.{}", base, i), i);
    const TMissingSections missing = Missing(base + ".sensor", count, present);
    if (missing.Count > 0)
      Report(LineOf(sensors, "count"),
             fmt::format("[{}] count = {} but {} {} missing: {} every default, at the body's centre; add the "
                         "section{} or lower the count",
                         sensors, count, JoinSections(missing), missing.Count == 1 ? "is" : "are",
                         missing.Count == 1 ? "that sensor takes" : "those sensors take",
                         missing.Count == 1 ? "" : "s"));
    CheckController(base + ".controller", robot.Controller);
  }

  void CheckSensor(const std::string& prefix, const TRobotConfig& robot, const std::string& section, int index) {
    const TSensorConfig& sensor = robot.Sensors.at(static_cast<std::size_t>(index));
    const std::string profile = "sensor-profile." + sensor.Profile;

    // The rays start at the sensor, half the body height plus pos.y above the table.
    const double start = robot.Height / 2.0 + sensor.Position.y;
    const double climb = RayClimb(sensor.Roll, sensor.Pitch);
    const double end = start + sensor.FarClip * climb;
    const double walls = FConfig.Terrain.WallsHeight;
    const double low = std::min(start, end), high = std::max(start, end);
    if (!RaysMeetWalls(start, climb, sensor.FarClip, walls))
      Report(LineOf(section, "pos.y"),
             fmt::format("sensor {} of the {} casts its rays {}, {} the walls (height {}): they never meet them; "
                         "set pos.y between {} and {} (the body's centre is 0)",
                         index, prefix,
                         low > walls ? fmt::format("{} above the table", std::round(low))
                                     : fmt::format("{} below the table", std::round(-high)),
                         low > walls ? "over" : "under", FConfig.Terrain.WallsHeight, -robot.Height / 2.0f,
                         FConfig.Terrain.WallsHeight - robot.Height / 2.0f));

    // A sensor's own key is named before its profile's, so the finding points to the place where
    // the value stands.
    const int periodLine = FFile.ValueExists(section, "period") ? LineOf(section, "period") : LineOf(profile, "period");
    CheckPeriod(periodLine, FFile.ValueExists(section, "period") ? section : profile, sensor.Period,
                "the reading refreshes at every step");

    const std::string plugin = Trimmed(sensor.Plugin);
    if (plugin.empty()) return;
    std::vector<std::string> searched;
    // The search fills searched as it goes, so that the message can list the folders tried.
    if (!FindPluginFile(plugin, FFolder, &searched).empty()) return;
    const int line = FFile.ValueExists(section, "plugin") ? LineOf(section, "plugin") : LineOf(profile, "plugin");
    ReportMissingFile(line, "plugin", plugin, searched);
  }

  // A period is a length of time: below 0 it reads as 0.
  void CheckPeriod(int line, const std::string& section, double period, std::string_view atZero) {
    // The finiteness test catches infinity, which the comparison alone would let through. The
    // message shows the raw text of the file, not the number made of it.
    if (std::isfinite(period) && period >= 0.0) return;
    Report(line, fmt::format("[{}] period = {} is no length of time: it reads as 0 ({}); write the period in "
                             "milliseconds, or 0",
                             section, FFile.RawValue(section, "period").value_or(""), atZero));
  }

  void CheckController(const std::string& section, const TControllerConfig& controller) {
    CheckPeriod(LineOf(section, "period"), section, controller.Period, "the controller decides at every step");
    // Just a controller of type dll needs a library; the path is not looked at for the others.
    if (controller.Type != TControllerType::ctDll) return;
    const std::string path = Trimmed(controller.DllPath);
    if (path.empty()) {
      Report(LineOf(section, "type"),
             fmt::format("[{}] type = dll without dllpath: no match can start; name the controller library", section));
      return;
    }
    std::vector<std::string> searched;
    if (FindPluginFile(path, FFolder, &searched).empty())
      Report(LineOf(section, "dllpath"),
             fmt::format("dllpath {} names no file{}: no match can start", path,
                         searched.empty() ? std::string() : " (searched in " + JoinFolders(searched) + ")"));
  }

  void CheckObstacles() {
    const std::int32_t count = FFile.ReadInteger("obstacles", "count", 0);
    const std::vector<std::int32_t> present = PresentNumbers("obstacle", count);
    for (const std::int32_t i : present) {
      const std::string section = fmt::format("obstacle.{}", i);
      // An obstacle without a type reads as an empty text and is reported too, on its section's
      // line.
      const std::string type = FFile.ReadString(section, "type", "");
      if (ObstacleKind(type).empty())
        Report(LineOf(section, "type"),
               fmt::format("[{}] type = \"{}\" is none of cylinder, tree, box, wall, sphere, ball: the obstacle is "
                           "skipped",
                           section, type));
    }
    // Counted apart from the sections with a bad type: those exist, so they are not missing.
    const TMissingSections missing = Missing("obstacle", count, present);
    if (missing.Count > 0)
      Report(LineOf("obstacles", "count"),
             fmt::format("[obstacles] count = {} but {} {} missing: nothing stands there; lower the count or add "
                         "the section{}",
                         count, JoinSections(missing), missing.Count == 1 ? "is" : "are",
                         missing.Count == 1 ? "" : "s"));
  }

  void CheckRandomObstacles() {
    // With randomterrain on, or without [obstacles.random], there is nothing to tell here.
    if (!FFile.SectionExists("obstacles.random") || FFile.ReadBool("simulation", "randomterrain", false)) return;
    for (const char* shape : {"cylinder", "sphere", "box"}) {
      const std::string section = std::string("obstacles.random.") + shape;
      if (FFile.ReadInteger(section, "count", 0) <= 0) continue;
      Report(LineOf(section, "count"),
             fmt::format("[{}] count = {} with [simulation] randomterrain = 0: random obstacles are never placed "
                         "and all stand at (0, 0); set randomterrain = 1 or describe fixed obstacles",
                         section, FFile.ReadInteger(section, "count", 0)));
    }
  }

  void CheckBatch() {
    CheckLayouts();
    // Command-line settings have no line in the file: their findings are about the file as a whole.
    const bool inFileGiven = !FOverrides.InFile.empty();
    // This is the name as written, for the messages; the path to open is chosen further down.
    const std::string infile = inFileGiven ? FOverrides.InFile : FConfig.Batch.InFileWritten;
    const int infileLine = inFileGiven ? 0 : LineOf("batchrun", "infile");
    // Any override on the command line turns the batch on, even when the file leaves it off.
    const bool enabled = FOverrides.Any() || FConfig.Batch.Enabled;
    const std::int32_t runs = FOverrides.RunCount.value_or(FConfig.Batch.RunCount);
    const int runsLine = FOverrides.RunCount ? 0 : LineOf("batchrun", "runcount");
    const std::string runsName = FOverrides.RunCount ? "--runcount" : "[batchrun] runcount";
    if (infile.empty()) {
      // Without a file name there is nothing further to check, and it is a fault just when runs
      // are really asked for.
      if (enabled && runs > 0)
        Report(LineOf("batchrun", "enabled"), "the batch run is enabled without infile: it cannot start; name the "
                                              "file of parameter lines");
      return;
    }
    // The file the loader takes: a file's key is also looked up beside the definition file.
    std::error_code error;
    const std::string path = inFileGiven ? infile : FConfig.Batch.InFile;
    const bool besideToo = !inFileGiven && fs::path(infile).is_relative();
    if (!fs::exists(path, error)) {
      std::vector<std::string> searched;
      // Called for the list of folders alone, since the file is known to be missing. The
      // definition's folder is added for a relative name from the file, not for one from the
      // command line.
      FindFromWorkingFolderThen(infile, besideToo ? std::vector<std::string>{FFolder} : std::vector<std::string>{},
                                &searched);
      ReportMissingFile(infileLine, inFileGiven ? "--params" : "infile", infile, searched);
      return;
    }
    // --params without --runcount plays every line of the file.
    const bool everyLine = inFileGiven && !FOverrides.RunCount;
    // With everyLine the run count does not matter, so a count of 0 in the file does not end the
    // check.
    if (!enabled || (runs <= 0 && !everyLine)) return;
    int lines = 0, problems = 0;
    constexpr int ProblemsTold = 10;
    try {
      TInputFile file(path);
      // Reads as many lines as there are runs, or the whole file with everyLine. Afterwards lines
      // holds the number read, which the checks below compare with the run count.
      for (; (everyLine || lines < runs) && !file.AtEnd(); ++lines) {
        const std::string problem = ParameterLineProblem(file.ReadLine());
        // Counting goes on past the limit: 13 bad lines give ten findings and one that says 3
        // more.
        if (!problem.empty() && ++problems <= ProblemsTold)
          Report(infileLine, fmt::format("{} line {}: {}", infile, lines + 1, problem));
      }
    } catch (const std::exception& e) {
      // A file that cannot be opened or read ends up as a finding, so the other findings are still
      // delivered.
      Report(infileLine, e.what());
      return;
    }
    if (problems > ProblemsTold)
      Report(infileLine, fmt::format("{}: {} more parameter lines like these", infile, problems - ProblemsTold));
    if (everyLine) {
      if (lines == 0) Report(0, fmt::format("--params {} holds no parameter line: the batch cannot start", infile));
      return;
    }
    // With 10 runs and 7 lines the message names runs 8 to 10; with 9 lines it names run 10 alone,
    // in the singular.
    if (lines < runs)
      Report(runsLine,
             fmt::format("{} = {} but {} holds {} parameter line{}: run{} {} get{} an empty "
                         "parameter text",
                         runsName, runs, infile, lines, lines == 1 ? "" : "s", runs - lines == 1 ? "" : "s",
                         runs - lines == 1 ? std::to_string(runs) : fmt::format("{} to {}", lines + 1, runs),
                         runs - lines == 1 ? "s" : ""));
  }

  // Paired layouts set the matches of every run.
  void CheckLayouts() {
    const std::optional<std::int32_t> layouts = ParseLayouts(FFile.RawValue("batchrun", "layouts").value_or(""));
    // A value that is not a valid number of layouts is reported by CheckKey, so it is passed over
    // here. Without a written matchesperrun there is no setting that could be overruled.
    if (!layouts || *layouts == 0 || !FFile.ValueExists("simulation", "matchesperrun")) return;
    const std::int32_t matches = FFile.ReadInteger("simulation", "matchesperrun", 1);
    if (matches == *layouts) return;
    Report(LineOf("simulation", "matchesperrun"),
           fmt::format("[simulation] matchesperrun = {} is not used: [batchrun] layouts = {} plays {} matches in "
                       "every run",
                       FFile.ReadString("simulation", "matchesperrun", ""), *layouts, *layouts));
  }

  TDefinitionFile FFile;
  TSimulationConfig FConfig;
  std::string FFolder;
  // Names in lower case under which a robot description may stand; filled by CollectBases before
  // the first lookup of rows.
  std::vector<std::string> FBases;
  std::vector<std::string> FSectionCandidates;
  std::vector<TDefinitionFinding> FFindings;
  // Line and text of each finding already told, which is how Report recognises a repeat.
  std::set<std::pair<int, std::string>> FTold;
  // By section and key in lower case (an empty key for the section's line), made on first use.
  mutable std::map<std::pair<std::string, std::string>, const TIniItem*> FFirstItems;
  TBatchOverrides FOverrides;
};

} // namespace

std::vector<TDefinitionFinding> CheckDefinition(const std::string& fileName, const TBatchOverrides& overrides) {
  std::error_code error;
  // A folder counts as missing too. The error_code form reports a failed file query through its
  // result instead of throwing.
  if (!fs::is_regular_file(fileName, error)) return {{0, "the file does not exist"}};
  return TChecker(fileName, overrides).Run();
}

// Gives "file:12: text", or "file: text" when the finding has no line of its own.
std::string FormatFinding(const std::string& fileName, const TDefinitionFinding& finding) {
  if (finding.Line <= 0) return fmt::format("{}: {}", fileName, finding.Text);
  return fmt::format("{}:{}: {}", fileName, finding.Line, finding.Text);
}

std::vector<std::string> CheckDefinitionLines(const std::string& fileName, const TBatchOverrides& overrides) {
  std::vector<std::string> lines;
  for (const TDefinitionFinding& finding : CheckDefinition(fileName, overrides))
    lines.push_back(FormatFinding(fileName, finding));
  return lines;
}

} // namespace zelka
