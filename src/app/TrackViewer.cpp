/*
 * Shows a loaded track as an image in a window and saves it as a bitmap or, drawn anew, as a PNG
 * or SVG picture. Opening a file fills FTrack, then RenderPicture draws it into FPicture, which
 * the drawing area only copies to the screen. FFileName is shared state: while it is empty, the
 * save actions are disabled and the image size is not shown. The window's placement is read from
 * the settings file when the window appears and written back when it closes.
 */
#include "TrackViewer.h"

#include "zelka/core/DefinitionFiles.h"
#include "Picture.h"
#include "TrackPicture.h"

#include <fmt/format.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelka {
namespace {

// setVisible reads the placement from this section and SavePlacement writes it there, so both must
// use the same name.
constexpr std::string_view PlacementSection = "trackviewer";

} // namespace

// "Right" and "Bottom" are left + width and top + height, one more than QRect::right() and
// bottom() would give. A window at x = 100 and 692 wide is saved with Right = 792 and restored
// with width 792 - 100 = 692.
void RestoreWindowPlacement(QWidget& window, const TIniFile& settings, std::string_view section) {
  static constexpr std::string_view keys[] = {"Left", "Top", "Right", "Bottom", "Maximized"};
  if (std::none_of(std::begin(keys), std::end(keys),
                   [&](std::string_view key) { return settings.ValueExists(section, key); }))
    return; // never saved: the system places the window
  // A maximized window's geometry() is the maximized area; the defaults must come from the size it
  // returns to.
  const QRect current = window.isMaximized() ? window.normalGeometry() : window.geometry();
  const int left = settings.ReadInteger(section, "Left", current.x());
  const int top = settings.ReadInteger(section, "Top", current.y());
  const int right = settings.ReadInteger(section, "Right", current.x() + current.width());
  const int bottom = settings.ReadInteger(section, "Bottom", current.y() + current.height());
  // An empty or inverted rectangle is passed over and the window keeps its size, but the maximized
  // state below is still applied.
  if (right > left && bottom > top) window.setGeometry(left, top, right - left, bottom - top);
  const bool maximized = settings.ReadBool(section, "Maximized", window.isMaximized());
  // Only the maximized bit changes; other state bits, such as full screen, stay as they are.
  window.setWindowState(maximized ? window.windowState() | Qt::WindowMaximized
                                  : window.windowState() & ~Qt::WindowMaximized);
}

void SaveWindowPlacement(const QWidget& window, TIniFile& settings, std::string_view section) {
  const bool maximized = window.isMaximized();
  const QRect normal = maximized ? window.normalGeometry() : window.geometry();
  settings.WriteInteger(section, "Left", normal.x());
  settings.WriteInteger(section, "Top", normal.y());
  settings.WriteInteger(section, "Right", normal.x() + normal.width());
  settings.WriteInteger(section, "Bottom", normal.y() + normal.height());
  settings.WriteBool(section, "Maximized", maximized);
  settings.WriteBool(section, "Saved", true);
}

// The drawing area: shows the picture, drawn anew whenever its size changes.
class TTrackViewer::TDrawingArea : public QWidget {
public:
  TDrawingArea(TTrackViewer& viewer, QWidget* parent) : QWidget(parent), FViewer(viewer) {
    // Qt then skips clearing the background before a paint. This holds only because paintEvent
    // covers the whole area with a picture of the same size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(16, 16);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    // Only a change of size is noticed here. New track data or a click on the check box leaves the
    // size alone, so those paths must go through DrawTrack.
    if (FViewer.FPicture.size() != size()) FViewer.RenderPicture();
    QPainter(this).drawImage(0, 0, FViewer.FPicture);
  }

private:
  TTrackViewer& FViewer;
};

TTrackViewer::TTrackViewer(std::string settingsFile, QWidget* parent)
    : QMainWindow(parent), FSettingsFile(std::move(settingsFile)) {
  setObjectName("TrackViewer");
  setWindowTitle("TrackViewer");
  // The viewer lives as long as the program; it must not keep the program open on its own.
  setAttribute(Qt::WA_QuitOnClose, false);
  // Must come before actSavePictureUpdate, which uses the actions created here.
  CreateControls();
  resize(692, 642);
  actSavePictureUpdate();
}

TTrackViewer::~TTrackViewer() {
  // Ending the program with the viewer open counts as closing it.
  if (isVisible()) SavePlacement();
}

void TTrackViewer::CreateControls() {
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  imgTrack = new TDrawingArea(*this, splitter);
  imgTrack->setObjectName("imgTrack");

  auto* panel = new QWidget(splitter);
  panel->setFixedWidth(140);
  auto* column = new QVBoxLayout(panel);

  actLoadFile = new QAction("Load track file", this);
  actLoadFile->setObjectName("actLoadFile");
  connect(actLoadFile, &QAction::triggered, this, [this] { actLoadFileExecute(); });
  actSavePicture = new QAction("Save picture", this);
  actSavePicture->setObjectName("actSavePicture");
  connect(actSavePicture, &QAction::triggered, this, [this] { actSavePictureExecute(); });
  actSavePictureAs = new QAction("Save as PNG/SVG", this);
  actSavePictureAs->setObjectName("actSavePictureAs");
  connect(actSavePictureAs, &QAction::triggered, this, [this] { actSavePictureAsExecute(); });

  // The button takes its text and enabled state from its action, so actSavePictureUpdate needs to
  // switch only the actions.
  auto makeButton = [&](QAction* action, const char* name) {
    auto* button = new QToolButton(panel);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(button);
    return button;
  };
  RzButton1 = makeButton(actLoadFile, "RzButton1");
  RzButton2 = makeButton(actSavePicture, "RzButton2");
  btnSavePictureAs = makeButton(actSavePictureAs, "btnSavePictureAs");

  chkWheelTracks = new QCheckBox("wheel tracks", panel);
  chkWheelTracks->setObjectName("chkWheelTracks");
  // clicked comes from the user only; after a setChecked in code, DrawTrack has to be called
  // separately.
  connect(chkWheelTracks, &QCheckBox::clicked, this, [this] { DrawTrack(); });
  column->addWidget(chkWheelTracks);
  column->addStretch(1);

  // The drawing takes every change of width; the panel and its bar stay put.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  splitter->setChildrenCollapsible(false);
  // Handle 1 lies between the drawing and the panel; disabled, it cannot be dragged.
  splitter->handle(1)->setEnabled(false);
  setCentralWidget(splitter);

  spMessage = new QLabel(this);
  spMessage->setObjectName("spMessage");
  spImageInfo = new QLabel(this);
  spImageInfo->setObjectName("spImageInfo");
  spImageInfo->setFixedWidth(156);
  QPalette navy = statusBar()->palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  statusBar()->setPalette(navy);
  // The panes are sized for the main window's 8-point status font.
  QFont statusFont = statusBar()->font();
  // Only ever shrinks the font: 10 points become 8, 7 points stay 7.
  statusFont.setPointSizeF(std::min(statusFont.pointSizeF(), 8.0));
  statusBar()->setFont(statusFont);
  statusBar()->addWidget(spMessage, 1);
  statusBar()->addPermanentWidget(spImageInfo);

  RzOpenDialog = new QFileDialog(this, "Select track file");
  RzOpenDialog->setObjectName("RzOpenDialog");
  RzOpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  RzOpenDialog->setFileMode(QFileDialog::ExistingFile);
  RzOpenDialog->setNameFilters({"XML track files (*.xml)", "Binary track files (*.trk)"});
}

void TTrackViewer::actLoadFileExecute() {
  if (RzOpenDialog->exec() != QDialog::Accepted) return;
  const QStringList chosen = RzOpenDialog->selectedFiles();
  if (!chosen.isEmpty()) OpenTrackFile(chosen.first());
}

void TTrackViewer::OpenTrackFile(const QString& fileName) {
  // Set before reading, because RenderPicture and the save actions depend on it. It stays set when
  // the load fails, so a partly read track can still be saved.
  FFileName = fileName;
  actSavePictureUpdate();
  const bool loaded = LoadTrackFile(FFileName);
  // Whatever was read before an error is drawn all the same.
  DrawTrack();
  if (loaded) spMessage->setText("File loaded : " + FFileName);
}

bool TTrackViewer::LoadTrackFile(const QString& fileName) {
  std::string error;
  // Each message replaces the one before, so the error box shows the last one reported.
  FTrack.OnError = [&error](TTrackFileReader&, const std::string& message) { error = message; };
  const bool loaded = FTrack.LoadTrackFile(fileName);
  // The callback holds a reference to the local `error` and must not stay in FTrack after this
  // method returns.
  FTrack.OnError = nullptr;
  if (!loaded) ShowError(QString::fromStdString(error));
  return loaded;
}

// Afterwards FPicture is as large as the drawing area, so the next paintEvent copies it without
// drawing again. The image is allocated anew only when the size differs.
void TTrackViewer::RenderPicture() {
  const QSize size = imgTrack->size();
  if (FPicture.size() != size) FPicture = QImage(size, QImage::Format_RGB32);
  FScale = DrawTrackImage(FPicture, FTrack, chkWheelTracks->isChecked());
  if (!FFileName.isEmpty())
    spImageInfo->setText(
        QString::fromStdString(fmt::format("Image dim : H={} W={}", size.height(), size.width())));
}

// Renders at once, since paintEvent would not notice changed content at an unchanged size;
// update() then only schedules the repaint.
void TTrackViewer::DrawTrack() {
  RenderPicture();
  imgTrack->update();
}

// For "/runs.v2/track" the last dot (5) lies before the last slash (8), so the name is kept whole
// and becomes "/runs.v2/track.bmp". "a.trk" has no slash (-1) and becomes "a.bmp". With neither,
// both are -1 and the extension is simply added.
QString TTrackViewer::PictureFileName() const {
  // Only the extension of the file's own name is replaced, never a dot in a folder name.
  const qsizetype slash = FFileName.lastIndexOf('/');
  const qsizetype dot = FFileName.lastIndexOf('.');
  return (dot > slash ? FFileName.left(dot) : FFileName) + ".bmp";
}

void TTrackViewer::actSavePictureExecute() {
  if (FFileName.isEmpty()) return;
  // The area may have been resized without a paint since, which would leave FPicture at the old
  // size.
  if (FPicture.size() != imgTrack->size()) RenderPicture();
  const QString bitmap = PictureFileName();
  if (!FPicture.save(bitmap, "BMP")) {
    ShowError("Cannot save image to file " + bitmap);
    return;
  }
  QMessageBox::information(this, QGuiApplication::applicationDisplayName(),
                           "Image saved to file " + bitmap);
}

void TTrackViewer::actSavePictureAsExecute() {
  if (FFileName.isEmpty()) return;
  const qsizetype dot = FFileName.lastIndexOf('.'), slash = FFileName.lastIndexOf('/');
  const QString suggested = (dot > slash ? FFileName.left(dot) : FFileName) + ".png";
  const QString chosen = QFileDialog::getSaveFileName(this, "Save picture as", suggested,
                                                      "PNG pictures (*.png);;SVG pictures (*.svg)");
  // An empty name means the dialog was cancelled.
  if (!chosen.isEmpty()) SavePictureAs(chosen);
}

// Draws the track anew through DrawTrackPicture instead of saving FPicture, so the picture on
// screen and FScale are untouched. An exception while drawing or saving ends in an error box and
// false.
bool TTrackViewer::SavePictureAs(const QString& fileName) {
  // The drawing area's size, but room enough for the legend beside the table.
  const QSize size = imgTrack->size().expandedTo(QSize(640, 480));
  const std::vector<TLoadedTrack> tracks{{QFileInfo(FFileName).fileName(), FTrack}};
  TTrackPictureOptions options;
  options.WheelTracks = chkWheelTracks->isChecked();
  try {
    SavePicture(fileName, size, "Track", [&](QPainter& painter) { DrawTrackPicture(painter, size, tracks, options); });
  } catch (const std::exception& e) {
    ShowError(QString::fromStdString(e.what()));
    return false;
  }
  spMessage->setText("Image saved to file " + fileName);
  return true;
}

// Has to be called after each change of FFileName, as nothing else refreshes the two actions.
void TTrackViewer::actSavePictureUpdate() {
  actSavePicture->setEnabled(!FFileName.isEmpty());
  actSavePictureAs->setEnabled(!FFileName.isEmpty());
}

void TTrackViewer::ShowError(const QString& text) {
  QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), text);
}

// The placement is restored before the base class shows the window, so it appears in its place at
// once. The isVisible test keeps a repeated show() from moving a window that is already open.
void TTrackViewer::setVisible(bool visible) {
  if (visible && !isVisible() && !FSettingsFile.empty())
    RestoreWindowPlacement(*this, TIniFile(FSettingsFile), PlacementSection);
  QMainWindow::setVisible(visible);
}

void TTrackViewer::closeEvent(QCloseEvent* event) {
  // Saved while the window is still open. Once closed it is hidden, so the destructor does not
  // save a second time.
  SavePlacement();
  QMainWindow::closeEvent(event);
}

void TTrackViewer::SavePlacement() const {
  // Without a settings file nothing is saved, just as setVisible then restores nothing.
  if (FSettingsFile.empty()) return;
  TIniFile settings(FSettingsFile);
  SaveWindowPlacement(*this, settings, PlacementSection);
  settings.UpdateFile();
}

} // namespace zelka
