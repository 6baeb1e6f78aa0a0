// Recording of the robot's path during a match into a track file: a description of the terrain
// followed by the robot's pose, sampled on a timer or by whoever drives the recorder (the engine
// takes a sample every 100 ms of simulated time). The XML form is written one element
// per line with CR LF line ends; the binary form is foreseen but refused. A point that carries
// the odometry pose is followed by an <odometry x y hd/> element of its own, which readers that
// do not know it skip.
#pragma once

#include "Clock.h"
#include "FileClasses.h"
#include "Timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelka {

// One sample of the robot's pose.
struct TTrackPoint {
  TTrackPoint() = default;
  TTrackPoint(TDateTime timeStamp, float x, float y, float heading)
      : TimeStamp(timeStamp), X(x), Y(y), Heading(heading) {}

  TDateTime TimeStamp = 0; // local date-time of the sample (the engine's: match start + simulated time)
  float X = 0;
  float Y = 0;
  float Heading = 0; // degrees
  // The robot's own idea of its pose (its odometry), written beside the true pose when present.
  bool HasOdometry = false;
  float OdometryX = 0;
  float OdometryY = 0;
  float OdometryHeading = 0;
};

enum class TTrackFileFormat : std::uint8_t { tfBinary = 0, tfXml = 1 };

// Extension of the files of a format, with its dot: ".trk" or ".xml".
std::string_view TrackFileExtension(TTrackFileFormat format);

// "yymmdd-hhnnsszzz": two-digit year, month, day, a hyphen, hour 00-23, minutes, seconds and
// three-digit milliseconds.
std::string FormatTrackTimeStamp(TDateTime timeStamp);

enum class TTrackObstacleKind : std::uint8_t { okOther, okBox, okCylinder, okSphere };

// What a track file tells of one obstacle of the terrain.
struct TTrackObstacle {
  TTrackObstacleKind Kind = TTrackObstacleKind::okOther; // okOther: not written
  std::string TypeName;                                  // the obstacle's kind word
  float PosX = 0;                                        // table position of the centre,
  float PosY = 0;                                        //   written rounded (halves to even)
  float TurnAngle = 0;                                   // degrees about the vertical (boxes, spheres)
  bool IsWall = false;                                   // walls are not written
  float Length = 0;                                      // box: extent along x at turn angle 0
  float Width = 0;                                       // box: extent along y at turn angle 0
  float Diameter = 0;                                    // cylinder
  float Diameter1 = 0;                                   // sphere: extent along x at turn angle 0
  float Diameter2 = 0;                                   // sphere: extent along y at turn angle 0
};

// The terrain as the track file describes it: table size and obstacles in list order.
struct TTrackTerrainInfo {
  float DimX = 0;
  float DimY = 0;
  std::vector<TTrackObstacle> Obstacles;
};

// Base of the writers of one part of a track file. Writes to a stream it does not own.
class TTrackDataWriter {
public:
  explicit TTrackDataWriter(TOutputFile& stream) : FStream(stream) {}
  virtual ~TTrackDataWriter() = default;

  void WriteLine(std::string_view text) { FStream.WriteLine(text); }

  template <class... Args>
  void WriteFormatted(fmt::format_string<Args...> format, Args&&... args) {
    FStream.WriteFormatted(format, std::forward<Args>(args)...);
  }

private:
  TOutputFile& FStream;
};

// Opening and closing lines of the whole record.
class TTrackRecordWriter : public TTrackDataWriter {
public:
  using TTrackDataWriter::TTrackDataWriter;
  virtual void WriteFooter() = 0;
  virtual void WriteHeader() = 0;
};

// The robot's samples.
class TTrackPointWriter : public TTrackDataWriter {
public:
  using TTrackDataWriter::TTrackDataWriter;
  virtual void WriteFooter() {}
  virtual void WriteHeader(float /*wheelDistance*/) {}
  virtual void WritePoint(const TTrackPoint& point) = 0;
};

// The terrain description.
class TTerrainWriter : public TTrackDataWriter {
public:
  using TTrackDataWriter::TTrackDataWriter;
  virtual void WriteFooter() = 0;
  virtual void WriteHeader() = 0;
  virtual void WriteTerrain(const TTrackTerrainInfo& terrain) = 0;
};

class TXmlTrackRecordWriter final : public TTrackRecordWriter {
public:
  using TTrackRecordWriter::TTrackRecordWriter;
  void WriteFooter() override;
  void WriteHeader() override;
};

class TXmlTrackPointWriter final : public TTrackPointWriter {
public:
  using TTrackPointWriter::TTrackPointWriter;
  void WriteFooter() override;
  void WriteHeader(float wheelDistance) override;
  void WritePoint(const TTrackPoint& point) override;
};

class TXmlTerrainWriter final : public TTerrainWriter {
public:
  using TTerrainWriter::TTerrainWriter;
  void WriteFooter() override;
  void WriteHeader() override;
  void WriteTerrain(const TTrackTerrainInfo& terrain) override;
};

// Fills the description of the terrain at the start of a recording.
using TTrackTerrainSource = std::function<void(TTrackTerrainInfo&)>;
// The recorded robot's wheel distance at the start of a recording.
using TTrackWheelDistanceSource = std::function<float()>;

// Records one robot's track. Active exactly while its file is open; every setter is refused
// while active. Destroying an active recorder stops it, so the file is always closed properly.
class TTrackRecorder {
public:
  // Both sources are required (std::invalid_argument otherwise).
  TTrackRecorder(TTrackTerrainSource terrain, TTrackWheelDistanceSource wheelDistance,
                 TTrackFileFormat format);
  virtual ~TTrackRecorder();
  TTrackRecorder(const TTrackRecorder&) = delete;
  TTrackRecorder& operator=(const TTrackRecorder&) = delete;

  bool UseTimer() const { return FUseTimer; }
  void SetUseTimer(bool value);
  // Where the timer of UseTimer comes from (see CreateTimer); taken at the next Start.
  void SetTimerFactory(TTimerFactory factory) { FTimerFactory = std::move(factory); }
  const std::string& FileName() const { return FFileName; }
  // A new name gets the extension of Format.
  void SetFileName(const std::string& path);
  TTrackFileFormat Format() const { return FFormat; }
  void SetFormat(TTrackFileFormat format);
  std::int32_t Interval() const { return FInterval; }
  void SetInterval(std::int32_t ms);

  // Replaces the extension of FileName (from the last dot of the file name on) by that of
  // Format, or adds it. An empty name stays empty.
  void UpdateFileExtension();

  bool IsActive() const { return FStream != nullptr; }

  // Creates the file anew, writes the header and the terrain and takes the first sample; with
  // UseTimer, further samples follow every Interval milliseconds. Raises ETrackRecorder when
  // active, without a file name or without OnGetTrackPoint; the binary format is refused after
  // its file was created. A file that cannot be created or written raises EFileError. After any
  // failure the recorder is inactive.
  void Start();
  // Asks OnGetTrackPoint for the present pose and writes it. Does nothing while inactive.
  virtual void TakeSample();
  // Writes the closing lines and closes the file; does nothing while inactive. The recorder
  // is inactive afterwards even when a closing line cannot be written.
  void Stop();

  // Fills the point with the present time and pose; must be set before Start.
  std::function<void(TTrackRecorder&, TTrackPoint&)> OnGetTrackPoint;

private:
  void CheckNotActive() const;
  void WriteTerrainPart(TTerrainWriter& writer);

  bool FUseTimer = true;
  std::string FFileName;
  TTrackFileFormat FFormat;
  std::int32_t FInterval = 100;
  TTrackTerrainSource FTerrain;
  TTrackWheelDistanceSource FWheelDistance;
  std::unique_ptr<TOutputFile> FStream;
  TTimerFactory FTimerFactory;
  std::unique_ptr<TTimer> FTimer;
  std::unique_ptr<TTrackRecordWriter> FRecordWriter;
  std::unique_ptr<TTrackPointWriter> FPointWriter;
  std::unique_ptr<TTrackPoint> FTrackPoint;
  TTrackTerrainInfo FTerrainInfo; // reused from one recording to the next
};

} // namespace zelka
