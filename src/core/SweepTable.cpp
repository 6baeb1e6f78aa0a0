/*
 * Turns match results into a CSV table whose columns grow with the key=value tokens found in the
 * rows' parameter and result texts. MatchRow takes a row from the simulation, and EncodeSweepRow
 * and DecodeSweepRow carry one through a single string. For a regular file TSweepTableFile writes
 * rows as they come and rewrites the file when a new key adds a column. For other targets it holds
 * them until Close, which must therefore follow the last Add. Header and rows have to be written
 * with the same key lists, since these fix the column order.
 */
#include "SweepTable.h"
#include "Text.h"

#include "FileClasses.h"
#include "Random.h"
#include "Simulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace zelka {

// The counters and texts are read as they stand at the call, so call it while the simulation still
// holds the match in question.
TSweepRow MatchRow(const TSimulation& simulation, TStopReason reason) {
  TSweepRow row;
  row.Run = simulation.RunIndex();
  row.Match = simulation.MatchIndex();
  row.Seed = simulation.RandomGenerator().ProcessSeed();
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

using text::IsLineBlank;

// Adds the keys of a text that are not there yet, in their order.
void AddKeys(std::vector<std::string>& keys, std::string_view text) {
  for (const auto& [key, value] : KeyValueTokens(text))
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& tokens, const std::string& key) {
  // A key the row lacks gives an empty string, which keeps its later fields under the right
  // headings.
  for (const auto& [k, v] : tokens)
    if (k == key) return v;
  return {};
}

void AppendField(std::string& text, std::string_view field) {
  text += ',';
  text += CsvField(field);
}

std::string HeaderLine(const std::vector<std::string>& paramKeys, const std::vector<std::string>& resultKeys,
                       bool layouts) {
  std::string text = layouts ? "run,match,layout,seed,params,stop_reason,elapsed,coverage,collisions,result"
                             : "run,match,seed,params,stop_reason,elapsed,coverage,collisions,result";
  // The prefixes keep a key used in both texts apart: speed becomes param.speed and result.speed.
  for (const std::string& key : paramKeys) AppendField(text, "param." + key);
  for (const std::string& key : resultKeys) AppendField(text, "result." + key);
  text += "\r\n";
  return text;
}

void AppendRow(std::string& text, const TSweepRow& row, const std::vector<std::string>& paramKeys,
               const std::vector<std::string>& resultKeys, bool layouts) {
  // A row without a match number keeps its commas but leaves match, layout, elapsed, coverage and
  // collisions empty: run 3 with seed 7 and no layout column starts "3,,7,".
  const bool played = row.Match > 0;
  text += fmt::format("{},{},", row.Run, played ? fmt::format("{}", row.Match) : "");
  if (layouts) text += fmt::format("{},", played && row.Layout > 0 ? fmt::format("{}", row.Layout) : "");
  text += fmt::format("{},{},{},{},{},{},{}", row.Seed,
                      CsvField(row.Params), CsvField(row.StopReason), played ? fmt::format("{:.3f}", row.Elapsed) : "",
                      played ? fmt::format("{}", row.Coverage) : "", played ? fmt::format("{}", row.Collisions) : "",
                      CsvField(row.Result));
  const auto params = KeyValueTokens(row.Params);
  const auto results = KeyValueTokens(row.Result);
  for (const std::string& key : paramKeys) AppendField(text, ValueOf(params, key));
  for (const std::string& key : resultKeys) AppendField(text, ValueOf(results, key));
  text += "\r\n";
}

// The fixed columns before the parameter keys.
constexpr int FixedColumns(bool layouts) { return layouts ? 10 : 9; }

template <class T>
T Number(std::string_view text) {
  // from_chars leaves the value untouched on failure, so empty, malformed or out-of-range text
  // gives 0, while "12x" gives 12.
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

} // namespace

// Splits at blanks, then each word at its first '='. Words without '=' or with nothing before it
// are skipped, and the first value of a repeated key wins: "a=1 =x note b=c=d a=2" gives a=1 and
// b=c=d.
std::vector<std::pair<std::string, std::string>> KeyValueTokens(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsLineBlank(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !IsLineBlank(text[end])) ++end;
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

// Quotes only fields that need it and doubles inner quotes: 5" becomes "5""". Rewrite relies on
// this, as it takes any unquoted comma or carriage return for a separator.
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
  std::vector<std::string> paramKeys, resultKeys;
  // The keys of all rows are gathered before the header is built, because a late row may bring a
  // column that the earlier ones must leave empty.
  for (const TSweepRow& row : rows) AddKeys(paramKeys, row.Params);
  for (const TSweepRow& row : rows) AddKeys(resultKeys, row.Result);
  std::string text = HeaderLine(paramKeys, resultKeys, layouts);
  for (const TSweepRow& row : rows) AppendRow(text, row, paramKeys, resultKeys, layouts);
  return text;
}

TSweepTableFile::TSweepTableFile(std::string fileName, bool layouts)
    : FFileName(std::move(fileName)), FLayouts(layouts) {
  FFile = std::make_unique<TOutputFile>(FFileName, false);
  std::error_code error;
  // An error counts as not regular, so the rows are then held. A pipe, for instance, could not
  // take back a header once sent.
  FRegular = std::filesystem::is_regular_file(FFileName, error);
  if (!FRegular) return;
  const std::string header = HeaderLine({}, {}, FLayouts);
  FFile->Write(header.data(), header.size());
}

TSweepTableFile::~TSweepTableFile() = default;

void TSweepTableFile::Add(const std::vector<TSweepRow>& rows) {
  if (!FRegular) {
    FHeld.insert(FHeld.end(), rows.begin(), rows.end());
    return;
  }
  // Keys are only ever appended, so the old sizes tell both whether columns were added and how
  // many.
  const std::size_t paramKeys = FParamKeys.size(), resultKeys = FResultKeys.size();
  for (const TSweepRow& row : rows) AddKeys(FParamKeys, row.Params);
  for (const TSweepRow& row : rows) AddKeys(FResultKeys, row.Result);
  // The existing rows are widened before the new ones are appended, which already have the full
  // width.
  if (FParamKeys.size() != paramKeys || FResultKeys.size() != resultKeys) Rewrite(paramKeys, resultKeys);
  std::string text;
  for (const TSweepRow& row : rows) AppendRow(text, row, FParamKeys, FResultKeys, FLayouts);
  FFile->Write(text.data(), text.size());
}

void TSweepTableFile::Close() {
  // A regular file already has its rows. For a held table this is the only place that writes them;
  // the destructor does not.
  if (FRegular || !FFile) return;
  const std::string table = FormatSweepTable(FHeld, FLayouts);
  FFile->Write(table.data(), table.size());
  FHeld.clear();
}

// Rewrites the file with the new header and, in every row, an empty field for each new key
// (parameter keys after the earlier ones, result keys at the end). The rows go to a temporary
// copy first, then back into the table's own file, which may be named by a path that cannot
// take a file beside it (/dev/fd/N).
void TSweepTableFile::Rewrite(std::size_t oldParamKeys, std::size_t oldResultKeys) {
  // The temporary file is closed, and thereby removed, on every way out, exceptions included.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> copy(std::tmpfile(), &std::fclose);
  if (!copy) throw EFileError(errno, "Cannot create a temporary copy of file", FFileName);
  const auto put = [&](const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), copy.get()) != text.size())
      throw EFileError(errno, "Cannot write a temporary copy of file", FFileName);
  };
  std::string text = HeaderLine(FParamKeys, FResultKeys, FLayouts);
  const std::string newParams(FParamKeys.size() - oldParamKeys, ',');
  const std::string newResults(FResultKeys.size() - oldResultKeys, ',');
  // With 9 fixed columns and 2 old parameter keys this is 11: the eleventh comma of a row stands
  // just before its first result key.
  const std::size_t paramsEnd = FixedColumns(FLayouts) + oldParamKeys; // commas before the first result key
  std::array<char, 65536> buffer;
  {
    // The inner block closes this reader before the file is truncated below.
    TFileStream in(FFileName, TFileMode::fmOpenRead);
    // These states live outside the read loop because a field or a row may straddle two buffers. A
    // doubled quote flips quoted twice and so leaves it unchanged.
    bool header = true, quoted = false;
    std::size_t commas = 0;
    for (std::size_t n; (n = in.Read(buffer.data(), buffer.size())) > 0;) {
      for (std::size_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '"') {
          quoted = !quoted;
        } else if (!quoted && c == ',') {
          ++commas;
          // One new parameter key turns "p2,r1" into "p2,,r1": the old comma, then one more for
          // each new key.
          if (!header && commas == paramsEnd) {
            text += ',';
            text += newParams;
            continue;
          }
        } else if (!quoted && c == '\r') {
          // An unquoted carriage return only ends a row (CR LF).
          if (!header) {
            // Without old result keys the row never reaches that comma, so its new parameter
            // fields are added here, ahead of the new result fields.
            if (commas < paramsEnd) text += newParams;
            text += newResults;
          }
          commas = 0;
        } else if (!quoted && c == '\n' && header) {
          // The old header is dropped up to and including its line feed; the new one is already in
          // text.
          header = false;
          continue;
        }
        if (!header) text += c;
      }
      if (text.size() >= buffer.size()) {
        put(text);
        text.clear();
      }
    }
  }
  put(text);
  // Buffered write errors surface here, while the table itself is still untouched.
  if (std::fflush(copy.get()) != 0) throw EFileError(errno, "Cannot write a temporary copy of file", FFileName);
  std::rewind(copy.get());
  FFile->Truncate(0);
  // Truncating does not by itself move the write position, and the rows must start at the
  // beginning again.
  FFile->Seek(0, TSeekOrigin::soBeginning);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), copy.get())) > 0;) FFile->Write(buffer.data(), n);
  if (std::ferror(copy.get())) throw EFileError(errno, "Cannot read a temporary copy of file", FFileName);
}

// Nothing escapes the separator, so the parameter and stop reason texts must not contain it.
// Seventeen significant digits bring a finite elapsed time back as the very same double. The field
// order must match DecodeSweepRow.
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
  // A short text gets empty fields for what is missing, which read as 0 or as empty strings, so
  // the indexing below stays in range.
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
