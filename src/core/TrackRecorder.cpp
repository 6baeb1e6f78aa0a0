/*
 * Records a track as XML text: the terrain once at the start, then one point for each sample.
 * Start checks the settings, opens the stream, writes the opening lines and the terrain and, if
 * asked, makes a timer whose ticks call TakeSample. TakeSample lets the handler fill one shared
 * point and passes it to the point writer, and Stop writes the closing lines. The writers all work
 * on the recorder's one stream, so it must outlive them. File name, format, interval and timer use
 * can be set only while no recording is active.
 */
#include "TrackRecorder.h"

#include "SimErrors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zelka {
namespace {

// Time stamp text in a fixed buffer, so that a sample allocates nothing.
struct TStampText {
  std::array<char, 40> Text{};
  std::size_t Size = 0;
  std::string_view View() const { return {Text.data(), Size}; }
};

// Year, month and day, a dash, then the time down to milliseconds, without separators: 5 March
// 2024, 14:07:09.030 becomes 240305-140709030.
TStampText StampText(TDateTime timeStamp) {
  const TDateTimeParts p = DecodeDateTime(timeStamp);
  TStampText stamp;
  // Adding 100 before the second remainder keeps the two-digit year from going negative: -1 % 100
  // is -1 and ends as 99.
  const auto result = fmt::format_to_n(stamp.Text.data(), stamp.Text.size(),
                                       "{:02d}{:02d}{:02d}-{:02d}{:02d}{:02d}{:03d}", (p.Year % 100 + 100) % 100,
                                       p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond);
  // format_to_n reports the length the whole text would have had, even when it was cut, so the
  // size is capped to keep View inside the array.
  stamp.Size = std::min(result.size, stamp.Text.size());
  return stamp;
}

// Nearest integer, halves to the even neighbour.
std::int32_t RoundPosition(float value) {
  // nearbyint follows the current rounding mode. Under the default one, 2.5 gives 2 and 3.5 gives
  // 4.
  const double rounded = std::nearbyint(static_cast<double>(value));
  // Written as a negated range test so that NaN, which fails both comparisons, gives 0 as well.
  // Converting a value outside the range would be undefined.
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max()))
    return 0;
  return static_cast<std::int32_t>(rounded);
}

// Extents of an obstacle along table x and y. Walls and unknown kinds are not written.
bool ObstacleExtents(const TTrackObstacle& obstacle, float& xdim, float& ydim) {
  // Any angle but zero swaps the two extents: a box of length 40 and width 20 is written as 40 by
  // 20 at angle 0, and as 20 by 40 otherwise.
  const bool turned = obstacle.TurnAngle != 0.0f;
  switch (obstacle.Kind) {
  case TTrackObstacleKind::okBox:
    if (obstacle.IsWall) return false;
    xdim = turned ? obstacle.Width : obstacle.Length;
    ydim = turned ? obstacle.Length : obstacle.Width;
    return true;
  case TTrackObstacleKind::okSphere:
    xdim = turned ? obstacle.Diameter2 : obstacle.Diameter1;
    ydim = turned ? obstacle.Diameter1 : obstacle.Diameter2;
    return true;
  case TTrackObstacleKind::okCylinder:
    xdim = ydim = obstacle.Diameter;
    return true;
  case TTrackObstacleKind::okOther:
    break;
  }
  return false;
}

} // namespace

std::string_view TrackFileExtension(TTrackFileFormat format) {
  return format == TTrackFileFormat::tfBinary ? ".trk" : ".xml";
}

// The view points into a temporary, so the text is copied before that temporary ends.
std::string FormatTrackTimeStamp(TDateTime timeStamp) { return std::string(StampText(timeStamp).View()); }

void TXmlTrackRecordWriter::WriteFooter() { WriteLine("</trackrecord>"); }
void TXmlTrackRecordWriter::WriteHeader() { WriteLine("<trackrecord>"); }

void TXmlTrackPointWriter::WriteFooter() { WriteLine("</track>"); }

void TXmlTrackPointWriter::WriteHeader(float wheelDistance) {
  WriteFormatted("<track wheelsdist=\"{:.2f}\">", wheelDistance);
}

void TXmlTrackPointWriter::WritePoint(const TTrackPoint& point) {
  const TStampText stamp = StampText(point.TimeStamp);
  WriteFormatted("<trackpoint timestamp=\"{}\" x=\"{:.2f}\" y=\"{:.2f}\" hd=\"{:.2f}\"/>", stamp.View(), point.X,
                 point.Y, point.Heading);
  // The odometry element follows its trackpoint as a sibling, so a reader has to pair the two by
  // order.
  if (point.HasOdometry)
    WriteFormatted("<odometry x=\"{:.2f}\" y=\"{:.2f}\" hd=\"{:.2f}\"/>", point.OdometryX, point.OdometryY,
                   point.OdometryHeading);
}

void TXmlTerrainWriter::WriteFooter() { WriteLine("</terrain>"); }
void TXmlTerrainWriter::WriteHeader() { WriteLine("<terrain>"); }

void TXmlTerrainWriter::WriteTerrain(const TTrackTerrainInfo& terrain) {
  WriteFormatted("<terrain-dimensions xdim=\"{:.2f}\" ydim=\"{:.2f}\"/>", terrain.DimX, terrain.DimY);
  WriteLine("<obstacle-list>");
  try {
    for (const TTrackObstacle& obstacle : terrain.Obstacles) {
      float xdim = 0, ydim = 0;
      if (!ObstacleExtents(obstacle, xdim, ydim)) continue;
      WriteFormatted("<obstacle type=\"{}\" x=\"{}\" y=\"{}\" xdim=\"{:.2f}\" ydim=\"{:.2f}\"/>", obstacle.TypeName,
                     RoundPosition(obstacle.PosX), RoundPosition(obstacle.PosY), xdim, ydim);
    }
  } catch (...) {
    // The list is closed even after a failed obstacle. A second failure is swallowed, so that the
    // first one is what the caller gets.
    try {
      WriteLine("</obstacle-list>");
    } catch (...) {
    }
    throw;
  }
  WriteLine("</obstacle-list>");
}

TTrackRecorder::TTrackRecorder(TTrackTerrainSource terrain, TTrackWheelDistanceSource wheelDistance,
                               TTrackFileFormat format)
    : FFormat(format), FTerrain(std::move(terrain)), FWheelDistance(std::move(wheelDistance)) {
  // Start calls both sources without testing them again, so empty ones are refused here.
  if (!FTerrain || !FWheelDistance) throw std::invalid_argument("TTrackRecorder needs a terrain and a robot");
}

TTrackRecorder::~TTrackRecorder() {
  try {
    Stop();
  } catch (...) {
    // The file is closed all the same; a destructor reports nothing.
  }
}

void TTrackRecorder::CheckNotActive() const {
  if (IsActive()) throw Error<ETrackRecorder>(msg::RecorderActive);
}

void TTrackRecorder::SetUseTimer(bool value) {
  CheckNotActive();
  FUseTimer = value;
}

void TTrackRecorder::SetFileName(const std::string& path) {
  CheckNotActive();
  if (path == FFileName) return;
  FFileName = path;
  UpdateFileExtension();
}

void TTrackRecorder::SetFormat(TTrackFileFormat format) {
  CheckNotActive();
  FFormat = format;
  UpdateFileExtension();
}

void TTrackRecorder::SetInterval(std::int32_t ms) {
  CheckNotActive();
  FInterval = ms;
}

void TTrackRecorder::UpdateFileExtension() {
  // An empty name stays empty, so that Start still reports the missing path.
  if (FFileName.empty()) return;
  // A dot counts as an extension only after the last separator: for XML, "runs/track.dat" becomes
  // "runs/track.xml", while "runs.v2/track" keeps its folder and becomes "runs.v2/track.xml".
  const std::size_t nameStart = FFileName.find_last_of("/\\");
  const std::size_t dot = FFileName.rfind('.');
  if (dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart)) FFileName.erase(dot);
  FFileName += TrackFileExtension(FFormat);
}

void TTrackRecorder::Start() {
  CheckNotActive();
  if (FFileName.empty()) throw Error<ETrackRecorder>(msg::FilePathNotSet);
  if (!OnGetTrackPoint) throw Error<ETrackRecorder>(msg::NoTrackPointHandler);

  // The file is created (or emptied) before the format is looked at.
  auto stream = std::make_unique<TOutputFile>(FFileName, false);
  // The stream is still a local here, so this throw closes the file and leaves the members as they
  // were.
  if (FFormat != TTrackFileFormat::tfXml) throw Error<ETrackRecorder>(msg::NotYetImplemented);

  FStream = std::move(stream);
  try {
    FRecordWriter = std::make_unique<TXmlTrackRecordWriter>(*FStream);
    FPointWriter = std::make_unique<TXmlTrackPointWriter>(*FStream);
    TXmlTerrainWriter terrainWriter(*FStream);

    FRecordWriter->WriteHeader();
    WriteTerrainPart(terrainWriter);
    FPointWriter->WriteHeader(FWheelDistance());
    FTrackPoint = std::make_unique<TTrackPoint>();

    if (FUseTimer) {
      // With an empty factory, or one that returns null, CreateTimer falls back to a TPolledTimer,
      // which ticks only when its Poll is called.
      FTimer = CreateTimer(FTimerFactory);
      FTimer->SetInterval(FInterval);
      FTimer->OnTimer = [this](TTimer&) { TakeSample(); };
      FTimer->SetEnabled(true);
      TakeSample(); // the first point at once, before any tick
    }
  } catch (...) {
    // Leave no half-started recording behind: drop everything and close the file.
    FTimer.reset();
    FTrackPoint.reset();
    FPointWriter.reset();
    FRecordWriter.reset();
    // The stream goes last because the writers refer to it.
    FStream.reset();
    throw;
  }
}

void TTrackRecorder::WriteTerrainPart(TTerrainWriter& writer) {
  writer.WriteHeader();
  try {
    // The same info object serves every recording, so it is emptied first: a source that only
    // appends obstacles would otherwise repeat those of the last recording.
    FTerrainInfo.DimX = FTerrainInfo.DimY = 0;
    FTerrainInfo.Obstacles.clear();
    FTerrain(FTerrainInfo);
    writer.WriteTerrain(FTerrainInfo);
  } catch (...) {
    try {
      writer.WriteFooter();
    } catch (...) {
    }
    throw;
  }
  writer.WriteFooter();
}

// The same point object goes to the handler each time, so a field the handler leaves alone keeps
// its value from the sample before.
void TTrackRecorder::TakeSample() {
  if (!IsActive()) return;
  if (OnGetTrackPoint) OnGetTrackPoint(*this, *FTrackPoint);
  // The handler may have stopped the recording.
  if (FPointWriter) FPointWriter->WritePoint(*FTrackPoint);
}

void TTrackRecorder::Stop() {
  if (!IsActive()) return;
  // Take everything out first: the recorder is inactive even when a closing line fails.
  // Locals go in reverse order, so the writers go before the stream they write to.
  const std::unique_ptr<TOutputFile> stream = std::move(FStream);
  const std::unique_ptr<TTrackRecordWriter> recordWriter = std::move(FRecordWriter);
  const std::unique_ptr<TTrackPointWriter> pointWriter = std::move(FPointWriter);
  const std::unique_ptr<TTrackPoint> trackPoint = std::move(FTrackPoint);
  if (FTimer) {
    FTimer->SetEnabled(false);
    // Stop may be called by the sample handler during a tick, which destroys the timer while its
    // Fire is running. Fire calls a copy of OnTimer for that reason.
    FTimer.reset();
  }
  // The inner element is closed before the outer one, the reverse of the order in Start.
  pointWriter->WriteFooter();
  recordWriter->WriteFooter();
}

} // namespace zelka
