// The table of a parameter sweep: one row per match of a batch run, written as CSV (RFC 4180)
// for a spreadsheet or pandas. Besides the fixed columns, every key=value token of the runs'
// parameter lines gets a column "param.<key>" and every key=value token of the result texts a
// column "result.<key>", in the order in which the keys first appear in the rows.
#pragma once

#include "SimulationTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelka {

struct TSweepRow {
  int Run = 0;
  int Match = 0; // 0: the run failed; StopReason and Result tell why
  std::uint64_t Seed = 0;
  std::string Params;
  std::string StopReason;
  double Elapsed = 0.0; // simulated seconds
  int Coverage = 0;
  int Collisions = 0;
  std::string Result;
  int Layout = 0; // the paired layout the match played; 0: none (layouts off, or the run failed)

  bool operator==(const TSweepRow&) const = default;
};

class TSimulation;

// The row of the match the engine has just ended for the reason.
TSweepRow MatchRow(const TSimulation& simulation, TStopReason reason);

// The key=value words of a text (separated by blanks or line ends); other words are passed
// over; a key given twice keeps its first value.
std::vector<std::pair<std::string, std::string>> KeyValueTokens(std::string_view text);

// A field as CSV writes it: quoted, with doubled quotes, when it holds a comma, a quote or a
// line end.
std::string CsvField(std::string_view text);

// The whole table: header, then one line per row, each ended by CR LF. With layouts, a column
// "layout" follows "match" (empty for a failed run); without, the table has none.
std::string FormatSweepTable(const std::vector<TSweepRow>& rows, bool layouts = false);

class TOutputFile;

// The sweep table written as its rows come, so that the file holds every row added so far and
// nothing stays in memory. Rows that bring a new key rewrite the file once, with the new column
// empty in the earlier rows: at any time the file is FormatSweepTable of the rows added. A file
// that is no regular file (a pipe) cannot be rewritten: it gets the whole table at Close.
class TSweepTableFile {
public:
  // Creates the file with the header of a table without rows; EFileError when it cannot. With
  // layouts, the table has the "layout" column.
  explicit TSweepTableFile(std::string fileName, bool layouts = false);
  ~TSweepTableFile();
  TSweepTableFile(const TSweepTableFile&) = delete;
  TSweepTableFile& operator=(const TSweepTableFile&) = delete;

  void Add(const std::vector<TSweepRow>& rows);
  // Writes what is held for a file that is no regular file; nothing to do otherwise.
  void Close();

private:
  void Rewrite(std::size_t oldParamKeys, std::size_t oldResultKeys);

  std::string FFileName;
  std::unique_ptr<TOutputFile> FFile;
  bool FLayouts = false;
  bool FRegular = true;
  std::vector<std::string> FParamKeys, FResultKeys;
  std::vector<TSweepRow> FHeld; // the rows of a file that is no regular file
};

// A row as one text and back, for sending it between processes (fields separated by 0x1F).
std::string EncodeSweepRow(const TSweepRow& row);
TSweepRow DecodeSweepRow(std::string_view text);

} // namespace zelka
