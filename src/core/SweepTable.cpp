#include "SweepTable.h"

#include "Random.h"
#include "Simulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace zelka {

TSweepRow MatchRow(const TSimulation& simulation, TStopReason reason) {
  TSweepRow row;
  row.Run = simulation.RunIndex();
  row.Match = simulation.MatchIndex();
  row.Seed = RandomGenerator().ProcessSeed();
  row.Params = simulation.Params();
  row.StopReason = std::string(StopReasonText(reason));
  row.Elapsed = simulation.ElapsedTime();
  row.Coverage = simulation.CoverageCount();
  row.Collisions = simulation.CollisionCount();
  row.Result = simulation.ResultText();
  row.Layout = simulation.Layout();
  return row;
}
namespace {

constexpr char FieldSeparator = '\x1f';

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Keys in the order in which they first appear over all texts.
std::vector<std::string> KeysOf(const std::vector<TSweepRow>& rows, std::string TSweepRow::*text) {
  std::vector<std::string> keys;
  for (const TSweepRow& row : rows)
    for (const auto& [key, value] : KeyValueTokens(row.*text))
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  return keys;
}

std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& tokens, const std::string& key) {
  for (const auto& [k, v] : tokens)
    if (k == key) return v;
  return {};
}

template <class T>
T Number(std::string_view text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

} // namespace

std::vector<std::pair<std::string, std::string>> KeyValueTokens(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    const std::size_t eq = word.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      std::string key(word.substr(0, eq));
      const bool known = std::any_of(tokens.begin(), tokens.end(), [&](const auto& t) { return t.first == key; });
      if (!known) tokens.emplace_back(std::move(key), std::string(word.substr(eq + 1)));
    }
    i = end;
  }
  return tokens;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string FormatSweepTable(const std::vector<TSweepRow>& rows, bool layouts) {
  const std::vector<std::string> paramKeys = KeysOf(rows, &TSweepRow::Params);
  const std::vector<std::string> resultKeys = KeysOf(rows, &TSweepRow::Result);
  std::string text = layouts ? "run,match,layout,seed,params,stop_reason,elapsed,coverage,collisions,result"
                             : "run,match,seed,params,stop_reason,elapsed,coverage,collisions,result";
  const auto add = [&text](std::string_view field) {
    text += ',';
    text += CsvField(field);
  };
  for (const std::string& key : paramKeys) add("param." + key);
  for (const std::string& key : resultKeys) add("result." + key);
  text += "\r\n";
  for (const TSweepRow& row : rows) {
    const bool played = row.Match > 0;
    text += fmt::format("{},{},", row.Run, played ? fmt::format("{}", row.Match) : "");
    if (layouts) text += fmt::format("{},", played && row.Layout > 0 ? fmt::format("{}", row.Layout) : "");
    text += fmt::format("{},{},{},{},{},{},{}", row.Seed,
                        CsvField(row.Params), CsvField(row.StopReason),
                        played ? fmt::format("{:.3f}", row.Elapsed) : "", played ? fmt::format("{}", row.Coverage) : "",
                        played ? fmt::format("{}", row.Collisions) : "", CsvField(row.Result));
    const auto params = KeyValueTokens(row.Params);
    const auto results = KeyValueTokens(row.Result);
    for (const std::string& key : paramKeys) add(ValueOf(params, key));
    for (const std::string& key : resultKeys) add(ValueOf(results, key));
    text += "\r\n";
  }
  return text;
}

std::string EncodeSweepRow(const TSweepRow& row) {
  const char s = FieldSeparator;
  return fmt::format("{}{}{}{}{}{}{}{}{}{}{:.17g}{}{}{}{}{}{}{}{}", row.Run, s, row.Match, s, row.Seed, s, row.Params, s,
                     row.StopReason, s, row.Elapsed, s, row.Coverage, s, row.Collisions, s, row.Layout, s, row.Result);
}

TSweepRow DecodeSweepRow(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(FieldSeparator, start);
    // The result text comes last and may hold anything but the separator.
    if (end == std::string_view::npos || fields.size() == 9) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  fields.resize(10);
  TSweepRow row;
  row.Run = Number<int>(fields[0]);
  row.Match = Number<int>(fields[1]);
  row.Seed = Number<std::uint64_t>(fields[2]);
  row.Params = fields[3];
  row.StopReason = fields[4];
  row.Elapsed = Number<double>(fields[5]);
  row.Coverage = Number<int>(fields[6]);
  row.Collisions = Number<int>(fields[7]);
  row.Layout = Number<int>(fields[8]);
  row.Result = fields[9];
  return row;
}

} // namespace zelka
