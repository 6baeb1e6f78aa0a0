/*
 * Wraps POSIX file descriptors in stream classes: TFileStream makes the system calls, TOutputFile
 * adds lines ended with CR LF, and TInputFile adds a read buffer. A stream owns its descriptor
 * from constructor to destructor, and failures arrive as EFileError with the errno value and file
 * name. In TInputFile, Read and Seek must allow for bytes that are buffered but not yet handed
 * out, because the system's file position is already past them.
 */
#include "FileClasses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

namespace zelka {
namespace {

int OpenFlags(TFileMode mode) {
  switch (mode) {
  case TFileMode::fmCreate:
    return O_WRONLY | O_CREAT | O_TRUNC;
  case TFileMode::fmOpenRead:
    return O_RDONLY;
  case TFileMode::fmAppend:
    return O_WRONLY | O_CREAT; // not O_APPEND: it would send writes at an offset to the end

  }
  return O_RDONLY;
}

std::string_view OpenAction(TFileMode mode) {
  return mode == TFileMode::fmOpenRead ? "Cannot open file" : "Cannot create file";
}

} // namespace

EFileError::EFileError(int errorCode, std::string_view action, const std::string& fileName)
    : std::system_error(errorCode, std::generic_category(), fmt::format("{} {}", action, fileName)),
      FFileName(fileName) {}

TFileStream::TFileStream(std::string fileName, TFileMode mode) : FFileName(std::move(fileName)) {
  do {
    FHandle = ::open(FFileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) throw EFileError(errno, OpenAction(mode), FFileName);
  // A directory opens for reading but is no file to read lines from.
  struct stat info {};
  // The descriptor is closed by hand before a throw, since the destructor does not run when the
  // constructor fails.
  if (::fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(FHandle);
    throw EFileError(EISDIR, OpenAction(mode), FFileName);
  }
  if (mode == TFileMode::fmAppend && ::lseek(FHandle, 0, SEEK_END) < 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(FHandle);
    throw EFileError(error, OpenAction(mode), FFileName);
  }
}

TFileStream::~TFileStream() { ::close(FHandle); }

// Returns 0 at the end of the file and may return less than count before it, so a caller that
// needs a full block has to loop.
std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(FHandle, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw EFileError(errno, "Cannot read file", FFileName);
  }
}

void TFileStream::Write(const void* buffer, std::size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::write(FHandle, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(errno, "Cannot write file", FFileName);
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// pwrite leaves the file position alone, so the place of a later Write is not moved.
void TFileStream::WriteAt(std::int64_t offset, const void* buffer, std::size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pwrite(FHandle, bytes, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(errno, "Cannot write file", FFileName);
    }
    bytes += n;
    offset += n;
    count -= static_cast<std::size_t>(n);
  }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t pos = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (pos < 0) throw EFileError(errno, "Cannot seek in file", FFileName);
  return static_cast<std::int64_t>(pos);
}

std::int64_t TFileStream::Size() const {
  struct stat info {};
  if (::fstat(FHandle, &info) != 0) throw EFileError(errno, "Cannot read file", FFileName);
  return static_cast<std::int64_t>(info.st_size);
}

void TFileStream::Truncate(std::int64_t size) {
  if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0) throw EFileError(errno, "Cannot write file", FFileName);
}

TOutputFile::TOutputFile(std::string fileName, bool append)
    : TFileStream(std::move(fileName), append ? TFileMode::fmAppend : TFileMode::fmCreate) {}

void TOutputFile::WriteLine(std::string_view text) {
  FLine.assign(text);
  WriteBufferedLine();
}

// Ends and writes what is in FLine. The text stays there with its CR LF, so FLine has to be set
// anew before the next call, as WriteLine does.
void TOutputFile::WriteBufferedLine() {
  FLine.append("\r\n");
  Write(FLine.data(), FLine.size());
}

TInputFile::TInputFile(std::string fileName) : TFileStream(std::move(fileName), TFileMode::fmOpenRead) {}

bool TInputFile::FillBuffer() {
  if (FBufferPos < FBufferLen) return true;
  FBufferPos = 0;
  // The base Read is named because this class's own Read looks at the buffer being refilled.
  FBufferLen = TFileStream::Read(FBuffer.data(), FBuffer.size());
  return FBufferLen > 0;
}

int TInputFile::ReadByte() {
  if (!FillBuffer()) return -1;
  // The cast keeps bytes from 128 up positive, so byte 255 is not taken for the -1 that marks the
  // end.
  return static_cast<unsigned char>(FBuffer[FBufferPos++]);
}

bool TInputFile::AtEnd() { return !FillBuffer(); }

std::string TInputFile::ReadLine() {
  std::string line;
  for (;;) {
    const int c = ReadByte();
    if (c < 0 || c == '\n') return line;
    if (c == '\r') {
      // CR LF is one line end; a lone CR ends the line by itself.
      if (FillBuffer() && FBuffer[FBufferPos] == '\n') ++FBufferPos;
      return line;
    }
    line.push_back(static_cast<char>(c));
    // A zero byte ends the line too and, unlike CR and LF, stays in it.
    if (c == 0) return line;
  }
}

std::size_t TInputFile::Read(void* buffer, std::size_t count) {
  if (FBufferPos == FBufferLen) return TFileStream::Read(buffer, count);
  // Hands out buffered bytes only: with 10 left and 50 asked for, it returns 10, and the next call
  // reads the file.
  const std::size_t n = std::min(count, FBufferLen - FBufferPos);
  std::memcpy(buffer, FBuffer.data() + FBufferPos, n);
  FBufferPos += n;
  return n;
}

std::int64_t TInputFile::Seek(std::int64_t offset, TSeekOrigin origin) {
  // The file's own position is ahead of ours by the bytes still buffered.
  if (origin == TSeekOrigin::soCurrent) offset -= static_cast<std::int64_t>(FBufferLen - FBufferPos);
  // With 100 bytes buffered and 30 used, the file stands at 100: a move by 0 from the current
  // place becomes -70 and lands on 30.
  FBufferPos = FBufferLen = 0;
  return TFileStream::Seek(offset, origin);
}

} // namespace zelka
