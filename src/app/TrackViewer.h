// The track viewer window: loads a recorded track file and draws it as a plan (table outline,
// obstacles, the robot's path and, on request, the paths of its two wheels); the picture can be
// saved as a bitmap beside the track file.
#pragma once

#include "PlanDrawing.h"
#include "TrackFile.h"

#include <QImage>
#include <QMainWindow>

#include <string>
#include <string_view>

class QAction;
class QCheckBox;
class QFileDialog;
class QLabel;
class QToolButton;

namespace zelka {

class TIniFile;

// Window placement in a settings section: "Left", "Top" (normal position), "Right", "Bottom" (its
// lower-right corner), "Maximized", "Saved". A missing key keeps the window's current value.
void RestoreWindowPlacement(QWidget& window, const TIniFile& settings, std::string_view section);
void SaveWindowPlacement(const QWidget& window, TIniFile& settings, std::string_view section);

class TTrackViewer : public QMainWindow {
  Q_OBJECT

public:
  // `settingsFile`: the program's settings file, where the window keeps its placement.
  explicit TTrackViewer(std::string settingsFile, QWidget* parent = nullptr);
  ~TTrackViewer() override;

  // Shows the open dialog; when a file is chosen, opens it.
  void actLoadFileExecute();
  // Remembers the file, reads it, draws it and says so in the status bar.
  void OpenTrackFile(const QString& fileName);
  // Reads the file into the shapes and track points; a value that does not convert or a file that
  // cannot be opened is shown in an error box, keeping what was read before.
  bool LoadTrackFile(const QString& fileName);
  // Draws everything into the drawing area at its current size.
  void DrawTrack();
  // Saves the current picture as a ".bmp" beside the track file.
  void actSavePictureExecute();
  // Asks for a ".png" or ".svg" file and saves the track's picture there (with its legend and
  // scale bar, as zelka-plot draws it).
  void actSavePictureAsExecute();
  // The same without the dialog; errors are shown in an error box. True when saved.
  bool SavePictureAs(const QString& fileName);

  const QString& FileName() const { return FFileName; }
  const TTrackFileReader& Track() const { return FTrack; }
  float Scale() const { return FScale; }
  // The picture as last drawn, as large as the drawing area.
  const QImage& Picture() const { return FPicture; }
  // The bitmap file the picture of the current track file is saved to.
  QString PictureFileName() const;

protected:
  void setVisible(bool visible) override;
  void closeEvent(QCloseEvent* event) override;

private:
  class TDrawingArea;

  void CreateControls();
  void actSavePictureUpdate();
  void RenderPicture();
  void SavePlacement() const;
  void ShowError(const QString& text);

  std::string FSettingsFile;
  QString FFileName;
  TTrackFileReader FTrack;
  float FScale = 0;
  QImage FPicture;

  TDrawingArea* imgTrack = nullptr;
  QAction* actLoadFile = nullptr;
  QAction* actSavePicture = nullptr;
  QAction* actSavePictureAs = nullptr;
  QToolButton* RzButton1 = nullptr;
  QToolButton* RzButton2 = nullptr;
  QToolButton* btnSavePictureAs = nullptr;
  QCheckBox* chkWheelTracks = nullptr;
  QLabel* spMessage = nullptr;
  QLabel* spImageInfo = nullptr;
  QFileDialog* RzOpenDialog = nullptr;
};

} // namespace zelka
