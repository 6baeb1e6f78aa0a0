/*
 * Joins the result files of a batch's slices, and their sweep tables if asked, into the files one
 * sequential batch would write. MergeSlices looks for absent files, loads each slice into a
 * TSlice, which checks its table against its records, and lets CheckSlices compare the slices with
 * one another before anything is written. Records and rows are joined in the order given and not
 * sorted, so the slices must come in run order. Bad input is raised through Refuse. Output goes
 * through TFilesInPlace, which renames the finished files only after all of them were written.
 */
#include "Merge.h"

#include "zelka/core/FileClasses.h"
#include "zelka/core/SweepTable.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

namespace zelka {
namespace {

// The table's columns that are not one per parameter or result key.
constexpr std::string_view ParamPrefix = "param.", ResultPrefix = "result.";

using TRow = std::vector<std::string>;

[[noreturn]] void Refuse(const std::string& text) { throw std::runtime_error(text); }

// Holds the whole file in memory, reading blocks until one comes back with no bytes.
std::string ReadWhole(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  std::string text;
  char buffer[65536];
  while (const std::size_t n = file.Read(buffer, sizeof buffer)) text.append(buffer, n);
  return text;
}

// "1-4, 7, 9-10" for 1, 2, 3, 4, 7, 9, 10.
std::string Ranges(const std::vector<int>& numbers) {
  // A span grows only when a number is exactly one above its end, so the input should be
  // ascending: 3, 2, 1 stays three words, and a repeated 4 is listed twice. An empty list gives an
  // empty string, which MergeSlices returns when no run failed.
  std::vector<std::pair<int, int>> spans;
  for (const int n : numbers) {
    if (!spans.empty() && spans.back().second == n - 1)
      spans.back().second = n;
    else
      spans.emplace_back(n, n);
  }
  std::vector<std::string> words;
  for (const auto& [a, b] : spans) words.push_back(a == b ? std::to_string(a) : fmt::format("{}-{}", a, b));
  return fmt::format("{}", fmt::join(words, ", "));
}

std::string RangesOrNone(const std::vector<int>& numbers) { return numbers.empty() ? "none" : Ranges(numbers); }

// Moves at past what only on a match and otherwise leaves it alone. The position must not exceed
// the text's size, or substr throws; exactly at the end it simply finds no match.
bool Skip(std::string_view text, std::size_t& at, std::string_view what) {
  if (text.substr(at, what.size()) != what) return false;
  at += what.size();
  return true;
}

// At a line start: "[N]", a line end (CR LF or LF) and "params=", a run's record. Sets run and
// moves at past "params=".
bool RecordStart(std::string_view text, std::size_t& at, int& run) {
  // Works on a copy of the position, so at stays put when this is no record. The run, however, may
  // already have been overwritten by then.
  std::size_t i = at;
  if (!Skip(text, i, "[")) return false;
  const char* first = text.data() + i;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), run);
  // from_chars reports a number too large for int as an error, so such a line is no record. A
  // minus sign, which it would accept, is refused here.
  if (error != std::errc() || end == first || *first == '-' || *first == '+') return false;
  i += static_cast<std::size_t>(end - first);
  if (!Skip(text, i, "]")) return false;
  // The result is ignored because the CR is optional. "[12]", CR LF and "params=" give run 12,
  // while "[12] params=" on one line is no record.
  Skip(text, i, "\r");
  if (!Skip(text, i, "\nparams=")) return false;
  at = i;
  return true;
}

// The runs of a result file's records (only of the runs that failed: failed), in file order.
std::vector<int> RecordRuns(std::string_view records, bool failed = false) {
  std::vector<int> runs;
  // Tests each line start in turn. A bracketed number inside a record's text counts as a new
  // record only if the next line begins with "params=".
  for (std::size_t line = 0; line < records.size();) {
    std::size_t at = line;
    int run = 0;
    if (RecordStart(records, at, run)) {
      if (!failed) {
        runs.push_back(run);
      } else {
        // Skips the rest of the parameter line; the run counts as failed only if the very next
        // line begins with the failure mark. The min turns "no line end found" into the end of the
        // text, where the Skip calls then fail.
        at = std::min(records.find_first_of("\r\n", at), records.size());
        Skip(records, at, "\r");
        if (Skip(records, at, "\n") && Skip(records, at, "*** run failed")) runs.push_back(run);
      }
    }
    // Searches from the start of this line, not from where the record test stopped, so no line is
    // passed over.
    const std::size_t next = records.find('\n', line);
    if (next == std::string_view::npos) break;
    line = next + 1;
  }
  return runs;
}

// The rows of a CSV text (RFC 4180; lines end with CR LF, LF or CR).
std::vector<TRow> ParseCsv(std::string_view text, const std::string& name) {
  std::vector<TRow> rows;
  TRow row;
  std::string field;
  // started tells a field that is present but empty from no field at all: a line holding just ""
  // gives one empty field, and a blank line gives a row with none.
  bool quoted = false, started = false;
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"')
        field += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        field += text[++i];
      else
        quoted = false;
      // Line ends inside quotes belong to the field, but are still counted for the error message.
      if (c == '\n') ++line;
      continue;
    }
    // A quote opens a quoted field only while the field is empty; later, as in a"b, it is kept as
    // an ordinary character.
    if (c == '"' && field.empty()) {
      quoted = started = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      // After a comma another field is due even if nothing follows, so "a," gives two fields.
      started = true;
    } else if (c == '\r' || c == '\n') {
      // Takes CR LF as one line end; otherwise the LF would add a blank row.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (started || !field.empty()) row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      // The row was just moved from, which leaves its content unspecified, so it is cleared before
      // reuse.
      row.clear();
      started = false;
      ++line;
    } else {
      field += c;
      started = true;
    }
  }
  if (quoted) Refuse(fmt::format("{}: line {}: a quoted field is not closed", name, line));
  // A last line without a line end still makes a row, while a text that ends with one adds no
  // extra row.
  if (started || !field.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool KeyColumn(std::string_view column) { return column.starts_with(ParamPrefix) || column.starts_with(ResultPrefix); }

// Keeps the header's order, which matters because MergedTable compares these lists element by
// element.
std::vector<std::string> OwnColumns(const TRow& header) {
  std::vector<std::string> own;
  for (const std::string& c : header)
    if (!KeyColumn(c)) own.push_back(c);
  return own;
}

// One slice of the batch, checked as it is built. Afterwards, if a table was given, each row has
// as many fields as Header and the table's runs equal Runs, in the same order. Rows leaves out the
// header line.
struct TSlice {
  std::string Name; // as given: the common part of NAME.txt and NAME.csv
  // Must stay declared before Runs, which the constructor computes from this member; members are
  // initialised in order of declaration.
  std::string Records;
  std::vector<int> Runs;
  bool HasTable = false;
  TRow Header;
  std::vector<TRow> Rows;

  // The table pointer is null when no tables are merged, and is used only during construction. An
  // empty result file passes here and is reported by CheckSlices as holding no run.
  TSlice(std::string name, std::string records, const std::string* table)
      : Name(std::move(name)), Records(std::move(records)), Runs(RecordRuns(Records)) {
    // A result file holds nothing but records: text before the first is no result file.
    std::size_t at = 0;
    int run = 0;
    if (!Records.empty() && !RecordStart(Records, at, run))
      Refuse(fmt::format("{}.txt: not a batch result file: it does not start with a run's record", Name));
    if (!table) return;
    HasTable = true;
    ReadTable(*table);
    const std::vector<int> tableRuns = TableRuns();
    // Order counts as well: records 1, 2 against rows for 2, 1 are refused.
    if (tableRuns != Runs)
      Refuse(fmt::format("{}: the result file holds runs {}, the table runs {}", Name, RangesOrNone(Runs),
                         RangesOrNone(tableRuns)));
  }

private:
  void ReadTable(const std::string& text) {
    const std::string tableName = Name + ".csv";
    std::vector<TRow> rows = ParseCsv(text, tableName);
    if (!rows.empty()) Header = std::move(rows.front());
    // All missing columns are gathered first so that one message names them together. An empty
    // table has no header and so is refused here with all four.
    std::vector<std::string> missing;
    for (const char* column : {"run", "match", "params", "result"})
      if (std::find(Header.begin(), Header.end(), column) == Header.end()) missing.emplace_back(column);
    if (!missing.empty())
      Refuse(fmt::format("{}: not a sweep table: missing column(s) {}", tableName, fmt::join(missing, ", ")));
    // Row 0 is the header, so row 1 in the message is the first data row. Equal lengths let
    // TableRuns and MergedTable index a row by header position; a blank line has no fields and is
    // refused too.
    for (std::size_t i = 1; i < rows.size(); ++i)
      if (rows[i].size() != Header.size())
        Refuse(fmt::format("{}: row {} has {} fields, the header {}", tableName, i, rows[i].size(), Header.size()));
    if (!rows.empty()) Rows.assign(std::make_move_iterator(rows.begin() + 1), std::make_move_iterator(rows.end()));
  }

  // The runs of the table's rows, each once (a run's rows follow each other).
  std::vector<int> TableRuns() const {
    // Needs no check for a missing column, since ReadTable has already refused a table without
    // "run".
    const auto column = static_cast<std::size_t>(std::find(Header.begin(), Header.end(), "run") - Header.begin());
    std::vector<int> runs;
    for (std::size_t i = 0; i < Rows.size(); ++i) {
      const std::string& value = Rows[i][column];
      int run = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), run);
      // The whole field must be the number: "3x" and an empty field are both refused.
      if (error != std::errc() || end != value.data() + value.size())
        Refuse(fmt::format("{}.csv: row {}: the run \"{}\" is no run number", Name, i + 1, value));
      // Only neighbours are merged: rows 1, 1, 2 give 1, 2, but 1, 2, 1 stays as it is and then
      // fails the comparison with a result file that holds 1, 2.
      if (runs.empty() || runs.back() != run) runs.push_back(run);
    }
    return runs;
  }
};

// Raises naming what is wrong when the slices are not runs 1..N in order, each once.
void CheckSlices(const std::vector<TSlice>& slices, std::optional<int> runCount) {
  // Maps each run to the first slice that holds it. The map is ordered, so its last key is the
  // highest run, used for the total below.
  std::map<int, std::string> seen;
  // The slices that share a run, as a set, so a slice that repeats a run within itself is named
  // once.
  std::map<int, std::set<std::string>> repeated;
  std::vector<std::string> problems;
  for (const TSlice& s : slices) {
    if (s.Runs.empty()) problems.push_back(s.Name + " holds no run");
    for (const int run : s.Runs) {
      if (const auto it = seen.find(run); it != seen.end()) {
        auto& names = repeated[run];
        names.insert(it->second);
        names.insert(s.Name);
      } else {
        seen.emplace(run, s.Name);
      }
    }
  }
  // Without a given count the highest run found is taken as the batch's size, so a missing last
  // slice shows only when the count is given. Runs 1-3 and 5-6 give a total of 6 with 4 missing;
  // with a count of 5, run 6 is also beyond the batch.
  const int total = runCount ? *runCount : seen.empty() ? 0 : std::max(0, seen.rbegin()->first);
  std::vector<int> missing, beyond, twice;
  for (int run = 1; run <= total; ++run)
    if (!seen.contains(run)) missing.push_back(run);
  for (const auto& [run, name] : seen)
    if (run > total) beyond.push_back(run);
  std::set<std::string> names;
  for (const auto& [run, where] : repeated) {
    twice.push_back(run);
    names.insert(where.begin(), where.end());
  }
  if (!missing.empty()) problems.push_back(fmt::format("run(s) {} missing", Ranges(missing)));
  if (!twice.empty()) problems.push_back(fmt::format("run(s) {} repeated (in {})", Ranges(twice), fmt::join(names, ", ")));
  if (!beyond.empty()) problems.push_back(fmt::format("run(s) {} beyond the batch's {} runs", Ranges(beyond), total));
  // Order is examined only once the set of runs is right, so that a gap or repeat is not also
  // reported as disorder. For slices 4-6 and 1-3, run 1 follows run 6 and the second slice is
  // named.
  if (problems.empty()) {
    const TSlice* before = nullptr;
    int last = 0;
    for (const TSlice& s : slices) {
      for (const int run : s.Runs) {
        if (before && run < last) {
          problems.push_back(fmt::format("{} (runs {}) comes after {} (runs {}): give the slices in run order", s.Name,
                                         Ranges(s.Runs), before->Name, Ranges(before->Runs)));
          break;
        }
        before = &s;
        last = run;
      }
      if (!problems.empty()) break;
    }
  }
  // All problems go into one message, so the user can mend the command in one go.
  if (!problems.empty()) Refuse(fmt::format("{}", fmt::join(problems, "; ")));
}

// The sweep table of checked slices as one sequential batch writes it: the columns other than
// the parameter and result keys are the slices' own, in their order; the key columns are those of
// every slice, in order of first appearance.
std::string MergedTable(const std::vector<TSlice>& slices) {
  // The first slice sets the columns that the others must match, so the list must not be empty.
  const TSlice& first = slices.front();
  const std::vector<std::string> base = OwnColumns(first.Header);
  std::vector<std::string> params, keys;
  for (const TSlice& s : slices) {
    if (OwnColumns(s.Header) != base)
      Refuse(fmt::format("{}.csv has the columns {}, {}.csv {}", s.Name, fmt::join(OwnColumns(s.Header), ","),
                         first.Name, fmt::join(base, ",")));
    for (const std::string& c : s.Header) {
      // Parameter and result keys may differ between slices. If one has result.x and the next
      // result.y and result.x, the merged order is result.x, result.y.
      auto* target = c.starts_with(ParamPrefix) ? &params : c.starts_with(ResultPrefix) ? &keys : nullptr;
      if (target && std::find(target->begin(), target->end(), c) == target->end()) target->push_back(c);
    }
  }
  std::vector<std::string> header = base;
  header.insert(header.end(), params.begin(), params.end());
  header.insert(header.end(), keys.begin(), keys.end());
  std::string table;
  const auto addLine = [&table](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) table += ',';
      table += CsvField(fields[i]);
    }
    table += "\r\n";
  };
  addLine(header);
  // Reused for each row; every element is assigned anew in the loop, so no value carries over from
  // the row before.
  std::vector<std::string> fields(header.size());
  for (const TSlice& s : slices) {
    // Built per slice, because the same key may stand in different columns. Its keys are views
    // into s.Header, which must not change while the map is in use.
    std::map<std::string_view, std::size_t> where;
    for (std::size_t i = 0; i < s.Header.size(); ++i) where[s.Header[i]] = i;
    for (const TRow& row : s.Rows) {
      for (std::size_t i = 0; i < header.size(); ++i) {
        const auto it = where.find(header[i]);
        // A key this slice never had becomes an empty field.
        fields[i] = it == where.end() ? std::string() : row[it->second];
      }
      addLine(fields);
    }
  }
  return table;
}

// Files written under a temporary name beside their own and renamed into place together; the
// temporary files are removed when that does not happen.
class TFilesInPlace {
public:
  // After a successful Rename the list is empty and nothing is removed. Errors are ignored, as a
  // destructor running during an exception must not throw another.
  ~TFilesInPlace() {
    std::error_code error;
    for (const auto& [temporary, name] : FFiles) std::filesystem::remove(temporary, error);
  }
  void Write(const std::string& name, const std::string& text) {
    // Standing beside the final file keeps the rename within one folder, and the process id keeps
    // two merges running at once from sharing a temporary file.
    const std::string temporary = fmt::format("{}.{}.part", name, ::getpid());
    // Listed before the file is written, so a write that fails halfway still has its remains
    // removed.
    FFiles.emplace_back(temporary, name);
    TOutputFile(temporary, false).Write(text.data(), text.size());
  }
  void Rename() {
    for (const auto& [temporary, name] : FFiles) {
      std::error_code error;
      std::filesystem::rename(temporary, name, error);
      if (error) throw EFileError(error.value(), "Cannot create file", name);
    }
    // Forgets the temporary names, which no longer exist, so the destructor has nothing left to
    // do.
    FFiles.clear();
  }

private:
  std::vector<std::pair<std::string, std::string>> FFiles;
};

} // namespace

// Returns the failed runs as ranges such as "3, 7-9", or an empty string when none failed. Tables
// are read and written only if a CSV output is named.
std::string MergeSlices(const TMergeOptions& options) {
  const bool tables = !options.CsvFile.empty();
  // Every absent file is collected before any is read, so one message lists them all. Tables are
  // looked for only when they are to be merged.
  std::vector<std::string> absent;
  for (const std::string& prefix : options.Slices)
    for (const char* extension : {".txt", ".csv"}) {
      std::error_code error;
      if ((tables || extension == std::string_view(".txt")) && !std::filesystem::exists(prefix + extension, error))
        absent.push_back(prefix + extension);
    }
  if (!absent.empty()) Refuse(fmt::format("slice file(s) not found: {}", fmt::join(absent, ", ")));
  std::vector<TSlice> slices;
  for (const std::string& prefix : options.Slices) {
    std::string table;
    if (tables) table = ReadWhole(prefix + ".csv");
    slices.emplace_back(prefix, ReadWhole(prefix + ".txt"), tables ? &table : nullptr);
  }
  CheckSlices(slices, options.RunCount);
  std::string results;
  for (const TSlice& s : slices) results += s.Records;
  TFilesInPlace files;
  files.Write(options.OutFile, results);
  // MergedTable can still refuse differing columns after the results were written; that file then
  // has only its temporary name, and the destructor of files removes it.
  if (tables) files.Write(options.CsvFile, MergedTable(slices));
  files.Rename();
  // Scans the joined text, so the failed runs of all slices come out as one list in run order.
  return Ranges(RecordRuns(results, true));
}

} // namespace zelka
