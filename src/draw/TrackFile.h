// Reading of recorded track files: the table outline, the obstacles and the robot's path, collected
// from the file's XML elements as a stream of events (each attribute of a start tag, then the
// element's start).
#pragma once

#include "zelka/core/Clock.h"
#include "zelka/core/TrackRecorder.h" // TTrackPoint

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace zelka {

enum class TShapeKind : std::uint8_t { skFrame, skRectangle, skEllipse };

struct TRgbColor {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const TRgbColor&, const TRgbColor&) = default;
};

inline constexpr TRgbColor clBlack{0, 0, 0};
inline constexpr TRgbColor clSilver{192, 192, 192};
inline constexpr TRgbColor clRed{255, 0, 0};
inline constexpr TRgbColor clGreen{0, 128, 0};
inline constexpr TRgbColor clBlue{0, 0, 255};

// One axis-aligned thing to draw: extents and centre in table units.
struct TTrackViewerShape {
  TTrackViewerShape(TShapeKind kind, float width, float height, float x, float y, TRgbColor color)
      : Kind(kind), Width(width), Height(height), X(x), Y(y), Color(color) {}
  TShapeKind Kind;
  float Width;
  float Height;
  float X;
  float Y;
  TRgbColor Color;
};

// Decodes "yymmdd-hhnnsszzz" (year 2000 + yy, the seventh character not examined); empty when a
// part is not a decimal number or the date or time does not exist.
std::optional<TDateTime> DecodeTrackTimeStamp(std::string_view text);

// The content of the last track file read, plus the values that outlive a file: the table size,
// the wheel distance and the attribute values read last. An element takes a missing attribute
// from the last element that had it, in this file or an earlier one.
class TTrackFileReader {
public:
  // Replaces Shapes() and TrackPoints() with the content of the file. Reading stops quietly at
  // the first XML syntax error, keeping what was read. A value that does not convert, or a file
  // that cannot be opened, also stops it: OnError gets the message and the result is false.
  bool LoadTrackFile(const QString& fileName);
  // The same from an open device.
  bool LoadTrackFile(QIODevice& device);

  // The parser's two events. ParserAttribute throws std::runtime_error (the OnError message) on a
  // value that does not convert.
  void ParserAttribute(QStringView name, QStringView value);
  void ParserStartElement(QStringView name);

  const std::vector<TTrackViewerShape>& Shapes() const { return FShapes; }
  const std::vector<TTrackPoint>& TrackPoints() const { return FTrackPoints; }
  // The odometry path, when the file has one: the pose the robot integrated from its encoders,
  // one point after each track point, stamped with that point's time.
  const std::vector<TTrackPoint>& OdometryPoints() const { return FOdometryPoints; }
  float TerrainDimX() const { return FTerrainDimX; }
  float TerrainDimY() const { return FTerrainDimY; }
  float WheelsDist() const { return FWheelsDist; }
  // Where the last reading stopped on malformed XML ("line N: what"); empty when the file was
  // read to its end. The viewer draws what came before; a batch tool can refuse the file.
  const std::string& SyntaxError() const { return FSyntaxError; }

  std::function<void(TTrackFileReader& sender, const std::string& message)> OnError;

private:
  void Clear();
  bool Fail(const std::string& message);
  float ToNumber(QStringView value);

  std::vector<TTrackViewerShape> FShapes;
  std::vector<TTrackPoint> FTrackPoints;
  std::vector<TTrackPoint> FOdometryPoints;
  float FTerrainDimX = 0;
  float FTerrainDimY = 0;
  float FWheelsDist = 0;

  // Attribute values read last.
  float FX = 0;
  float FY = 0;
  float FHeading = 0;
  float FXDim = 0;
  float FYDim = 0;
  TDateTime FTimeStamp = 0;
  QString FType;

  std::string FSyntaxError;
  std::string FText; // conversion buffer, reused
};

} // namespace zelka
