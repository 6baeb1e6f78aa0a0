/*
 * Tests line reading and writing on real files in the fixture's folder. Input cases write exact
 * bytes and read them back line by line; output cases write through TOutputFile and compare the
 * whole file, line ends included. Failed opens must raise an EFileError that carries the path.
 */
#include "zelka/core/FileClasses.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace zelka;
namespace fs = std::filesystem;
using testing_support::ReadAll;

namespace {

class FileClasses : public testing_support::FolderTest {
protected:

};

struct TReadLineCase {
  const char* Name;
  // A std::string, so that a case can hold a zero byte; that case passes its length, as a plain
  // literal would stop at the zero.
  std::string Bytes;
  std::vector<std::string> Lines; // then the empty text at the end
};

TEST_F(FileClasses, ReadLineEndsAtCrLfLfOrALoneCr) {
  // After 4095 characters the CR is byte 4096 and the LF byte 4097, so telling CRLF from a lone CR
  // needs a look into the next buffer.
  const std::string longLine(4095, 'x'); // its CR ends the first read buffer, the LF starts the next
  const std::vector<TReadLineCase> cases = {
      {"crlf", "a\r\nb", {"a", "b"}},
      {"crlf at the end", "a\r\n", {"a"}},
      {"lone cr ends the line and keeps the next byte", "ab\rcd\r\n", {"ab", "cd"}},
      {"lf line ends, as Linux editors write them", "p1\np2\np3\n", {"p1", "p2", "p3"}},
      {"mixed line ends", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
      {"lf cr is two line ends", "a\n\rb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\nx", {"", "", "x"}},
      {"empty lf lines", "\n\nx", {"", "", "x"}},
      {"zero byte ends the line and stays", std::string("a\0b", 3), {std::string("a\0", 2), "b"}},
      {"cr at the very end", "a\r", {"a"}},
      {"line across the read buffer", longLine + "\r\ny", {longLine, "y"}},
      {"lone cr at the end of the read buffer", longLine + "\ry", {longLine, "y"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TInputFile file(WriteBytes("in.txt", c.Bytes));
    for (const auto& line : c.Lines) {
      // An empty line and the end of the file both read as "", so only AtEnd tells them apart.
      EXPECT_FALSE(file.AtEnd());
      EXPECT_EQ(file.ReadLine(), line);
    }
    EXPECT_TRUE(file.AtEnd());
    EXPECT_EQ(file.ReadLine(), "");
    EXPECT_EQ(file.ReadLine(), "") << "reading past the end keeps giving the empty text";
  }
}

TEST_F(FileClasses, InputFileReadsAgainFromTheStartAfterSeek) {
  TInputFile file(WriteBytes("in.txt", "one\r\ntwo\r\n"));
  EXPECT_EQ(file.ReadLine(), "one");
  // Three letters and CRLF make 5: the position counts the bytes handed out, not those already
  // buffered.
  EXPECT_EQ(file.Position(), 5);
  EXPECT_EQ(file.ReadLine(), "two");
  file.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(file.ReadLine(), "one");
}

TEST_F(FileClasses, InputFileThatCannotBeOpenedNamesTheFile) {
  const std::string missing = PathOf("missing.txt");
  try {
    TInputFile file(missing);
    FAIL() << "a missing file opened";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_EQ(e.FileName(), missing);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  // On Linux a directory can be opened read-only without an error, so a successful open alone does
  // not prove there is a file to read.
  EXPECT_THROW(TInputFile(FDir.string()), EFileError) << "a directory is no file to read";
}

TEST_F(FileClasses, OutputFileEndsLinesWithCrLfAndIsReadableAfterEachLine) {
  const std::string path = PathOf("out.txt");
  TOutputFile file(path, false);
  file.WriteLine("[1]");
  // The writer is still open here, so a line held back in a buffer would fail the check.
  EXPECT_EQ(ReadAll(path), "[1]\r\n");
  file.WriteLine("");
  file.WriteFormatted("x={:.2f} n={}", -100.0, 7);
  EXPECT_EQ(ReadAll(path), "[1]\r\n\r\nx=-100.00 n=7\r\n");
}

TEST_F(FileClasses, OutputFileCreatesEmptiesOrAppends) {
  const std::string path = WriteBytes("out.txt", "old\r\n");
  // The temporary is destroyed at the end of the statement, which closes the file before it is
  // read back.
  TOutputFile(path, true).WriteLine("added");
  EXPECT_EQ(ReadAll(path), "old\r\nadded\r\n");
  TOutputFile(path, false).WriteLine("new");
  EXPECT_EQ(ReadAll(path), "new\r\n");
  {
    // Opening without append empties the file even if nothing is written.
    TOutputFile emptied(path, false);
  }
  EXPECT_EQ(ReadAll(path), "");
  const std::string created = PathOf("created.txt");
  TOutputFile(created, true).WriteLine("first");
  EXPECT_EQ(ReadAll(created), "first\r\n");
}

TEST_F(FileClasses, OutputFileInAMissingFolderRaisesANamedError) {
  const std::string path = PathOf("no/such/folder/out.txt");
  try {
    TOutputFile file(path, false);
    FAIL() << "created a file in a missing folder";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.FileName(), path);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file " + path, 0), 0u) << e.what();
  }
}

} // namespace
