// Files as unbuffered byte streams, and the two line-oriented text files of the batch runs.
// Lines end with CR LF on writing; every write goes to the operating system at once, so another
// reader sees a line as soon as WriteLine returns.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zelka {

// A file that cannot be created, opened, read or written. The text names the file and the
// system's reason, e.g. "Cannot create file runs/a.xml: No such file or directory".
class EFileError : public std::system_error {
public:
  EFileError(int errorCode, std::string_view action, const std::string& fileName);
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
};

enum class TFileMode : std::uint8_t {
  fmCreate,   // write; create the file, or empty an existing one
  fmOpenRead, // read an existing file
  fmAppend,   // write after the last byte of an existing file, or create it when missing (the
              // position starts at the end; writes at given offsets go where they are told)
};

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

// The platform's file stream: an open file, closed on destruction.
class TFileStream {
public:
  TFileStream(std::string fileName, TFileMode mode);
  virtual ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const std::string& FileName() const { return FFileName; }

  // Reads up to `count` bytes; returns how many were read, 0 at the end of the file.
  virtual std::size_t Read(void* buffer, std::size_t count);
  // Writes all `count` bytes or raises EFileError.
  void Write(const void* buffer, std::size_t count);
  // Writes all `count` bytes at `offset` (the position does not move) or raises EFileError.
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count);
  // Moves the read/write position and returns it.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);
  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  std::int64_t Size() const;
  // Cuts the file to `size` bytes (a record that could not be written whole is taken back).
  void Truncate(std::int64_t size);

private:
  std::string FFileName;
  int FHandle = -1;
};

// A text file written line by line.
class TOutputFile : public TFileStream {
public:
  // Without append the file is created or emptied; with append, writing goes on after its
  // present content (the file is created when missing).
  TOutputFile(std::string fileName, bool append);

  // The text's bytes, then CR LF, in one write.
  void WriteLine(std::string_view text);

  template <class... Args>
  void WriteFormatted(fmt::format_string<Args...> format, Args&&... args) {
    FLine.clear();
    fmt::format_to(std::back_inserter(FLine), format, std::forward<Args>(args)...);
    WriteBufferedLine();
  }

private:
  void WriteBufferedLine();
  std::string FLine; // kept to avoid an allocation per line
};

// A text file read line by line. A line ends with CR LF, a line feed alone or a carriage return
// alone, so files written on any system read the same. A zero byte ends a line too and is kept
// at its end.
class TInputFile : public TFileStream {
public:
  explicit TInputFile(std::string fileName);

  // The next line without its end; the rest of the file at its end, empty text once nothing is
  // left. Raises EFileError only when the file cannot be read.
  std::string ReadLine();
  // True when nothing is left to read.
  bool AtEnd();

  std::size_t Read(void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
  // The next byte, or -1 at the end of the file.
  int ReadByte();
  // Makes the buffer hold at least one unread byte; false at the end of the file.
  bool FillBuffer();

  std::array<char, 4096> FBuffer{};
  std::size_t FBufferPos = 0;
  std::size_t FBufferLen = 0;
};

} // namespace zelka
