/*
 * Reads a track file as a stream of XML start tags. The attributes of a tag first go into the
 * reader's current-value fields, and the element's name then decides whether these fields are
 * copied into a track point, an odometry point or a shape, so attributes have to be delivered
 * before their element. A value that does not convert travels as std::runtime_error up to
 * LoadTrackFile, which turns it into an OnError call and a false result. Malformed XML takes
 * another way: it only fills FSyntaxError, and the result stays true.
 */
#include "TrackFile.h"

#include "zelka/core/DefinitionFiles.h"
#include "zelka/core/SimErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace zelka {
namespace {

bool NameIs(QStringView name, QLatin1StringView expected) {
  return name.compare(expected, Qt::CaseInsensitive) == 0;
}

// The part of a time stamp at [pos, pos + len) as a decimal number of digits only.
std::optional<int> TimeStampPart(std::string_view text, std::size_t pos, std::size_t len) {
  // Checked before substr, which throws when pos lies beyond the end of the text.
  if (text.size() < pos + len) return std::nullopt;
  const std::string_view part = text.substr(pos, len);
  // from_chars alone would take a minus sign and would read "1x" as 1, so each character is
  // checked first.
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  // The parts are two or three digits long, so the conversion can neither fail nor overflow and
  // its result is not looked at.
  int value = 0;
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// UTF-16 text to the reused 8-bit buffer; characters beyond ASCII become '?', which no number
// or time stamp contains.
const std::string& ToAscii(QStringView value, std::string& buffer) {
  // The returned reference is the buffer itself, so it holds this text only until the next
  // conversion into the same buffer.
  buffer.clear();
  for (QChar c : value) buffer.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
  return buffer;
}

} // namespace

std::optional<TDateTime> DecodeTrackTimeStamp(std::string_view text) {
  // "240229-134501250" gives 2024-02-29 13:45:01.250. Text after the sixteenth character is not
  // looked at.
  const auto yy = TimeStampPart(text, 0, 2), mm = TimeStampPart(text, 2, 2),
             dd = TimeStampPart(text, 4, 2), hh = TimeStampPart(text, 7, 2),
             nn = TimeStampPart(text, 9, 2), ss = TimeStampPart(text, 11, 2),
             zzz = TimeStampPart(text, 13, 3);
  if (!yy || !mm || !dd || !hh || !nn || !ss || !zzz) return std::nullopt;
  const int year = 2000 + *yy;
  // The month is tested first, so that DaysInMonth is not called with one outside its table.
  if (*mm < 1 || *mm > 12 || *dd < 1 || *dd > DaysInMonth(year, *mm)) return std::nullopt;
  // The milliseconds need no test: three digits cannot exceed 999.
  if (*hh > 23 || *nn > 59 || *ss > 59) return std::nullopt;
  return EncodeDateTime({year, *mm, *dd, *hh, *nn, *ss, *zzz});
}

void TTrackFileReader::Clear() {
  FShapes.clear();
  FTrackPoints.clear();
  FOdometryPoints.clear();
  FSyntaxError.clear();
}

// The false result lets a caller report and leave in one statement; without a handler the message
// is dropped.
bool TTrackFileReader::Fail(const std::string& message) {
  if (OnError) OnError(*this, message);
  return false;
}

bool TTrackFileReader::LoadTrackFile(const QString& fileName) {
  // An empty name leaves the content of the previous file in place, as it returns before Clear.
  if (fileName.isEmpty()) return true;
  Clear();
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    const std::string path = fileName.toStdString();
    // Existence only picks the wording, after the open has already failed.
    return Fail(QFileInfo::exists(fileName) ? FormatText(msg::TrackCannotOpen, path)
                                            : FormatText(msg::FileNotFound, path));
  }
  return LoadTrackFile(file);
}

bool TTrackFileReader::LoadTrackFile(QIODevice& device) {
  Clear();
  // Prefixed names are taken literally, as the file's own names; an undeclared prefix is no error.
  QXmlStreamReader xml(&device);
  xml.setNamespaceProcessing(false);
  try {
    // atEnd also turns true after a syntax error, so malformed input ends the loop.
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      for (const QXmlStreamAttribute& a : xml.attributes()) ParserAttribute(a.qualifiedName(), a.value());
      ParserStartElement(xml.qualifiedName());
    }
  } catch (const std::runtime_error& e) {
    // Points and shapes collected before the bad value stay, and FSyntaxError stays empty.
    return Fail(e.what());
  }
  // A syntax error, a file cut short included, ends the reading: what came before it stays.
  if (xml.hasError())
    FSyntaxError = "line " + std::to_string(xml.lineNumber()) + ": " + xml.errorString().toStdString();
  return true;
}

float TTrackFileReader::ToNumber(QStringView value) {
  // 1e39 fits a double but not a single, so it is refused below.
  const std::optional<double> number = ParseReal(ToAscii(value, FText));
  // A value beyond the range of a single converts no better than a word.
  if (!number || !std::isfinite(static_cast<float>(*number)))
    throw std::runtime_error(FormatText(msg::TrackInvalidNumber, value.toString().toStdString()));
  return static_cast<float>(*number);
}

// Each field is assigned only after its conversion succeeded, so a throw leaves the old value.
// Unknown names are ignored.
void TTrackFileReader::ParserAttribute(QStringView name, QStringView value) {
  if (NameIs(name, QLatin1StringView("X"))) {
    FX = ToNumber(value);
  } else if (NameIs(name, QLatin1StringView("Y"))) {
    FY = ToNumber(value);
  } else if (NameIs(name, QLatin1StringView("hd"))) {
    FHeading = ToNumber(value);
  } else if (NameIs(name, QLatin1StringView("XDim"))) {
    FXDim = ToNumber(value);
  } else if (NameIs(name, QLatin1StringView("YDim"))) {
    FYDim = ToNumber(value);
  } else if (NameIs(name, QLatin1StringView("timestamp"))) {
    const std::optional<TDateTime> stamp = DecodeTrackTimeStamp(ToAscii(value, FText));
    if (!stamp)
      throw std::runtime_error(FormatText(msg::TrackInvalidTimeStamp, value.toString().toStdString()));
    FTimeStamp = *stamp;
  } else if (NameIs(name, QLatin1StringView("wheelsdist"))) {
    FWheelsDist = ToNumber(value);
  } else if (NameIs(name, QLatin1StringView("type"))) {
    FType = value.toString();
  }
}

void TTrackFileReader::ParserStartElement(QStringView name) {
  if (NameIs(name, QLatin1StringView("trackpoint"))) {
    FTrackPoints.emplace_back(FTimeStamp, FX, FY, FHeading);
  } else if (NameIs(name, QLatin1StringView("odometry"))) {
    FOdometryPoints.emplace_back(FTimeStamp, FX, FY, FHeading);
  } else if (NameIs(name, QLatin1StringView("obstacle"))) {
    // An obstacle of another type adds no shape.
    if (NameIs(FType, QLatin1StringView("box")))
      FShapes.emplace_back(TShapeKind::skRectangle, FXDim, FYDim, FX, FY, clSilver);
    else if (NameIs(FType, QLatin1StringView("sphere")))
      FShapes.emplace_back(TShapeKind::skEllipse, FXDim, FYDim, FX, FY, clRed);
    else if (NameIs(FType, QLatin1StringView("cylinder")))
      FShapes.emplace_back(TShapeKind::skEllipse, FXDim, FYDim, FX, FY, clGreen);
  } else if (NameIs(name, QLatin1StringView("terrain-dimensions"))) {
    // Copied out because obstacles use the same two fields for their own extents and would
    // overwrite the table size. The frame is centred on 0, 0, the origin of the table coordinates.
    FTerrainDimX = FXDim;
    FTerrainDimY = FYDim;
    FShapes.emplace_back(TShapeKind::skFrame, FXDim, FYDim, 0.0f, 0.0f, clBlack);
  }
  // "trackrecord", "terrain", "obstacle-list", "track" and any other element: nothing.
}

} // namespace zelka
