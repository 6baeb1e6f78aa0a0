// The track-file reader, and the picture drawn from what it read.
#include "FuzzSupport.h"
#include "TrackFile.h"
#include "TrackPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

using namespace zelka;

// Texts are drawn with fonts, which need the application object; no display is needed.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int count = 1;
  static char* arguments[] = {(*argv)[0], nullptr};
  static QGuiApplication application(count, arguments);
  (void)argc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer device(&bytes);
  if (!device.open(QIODevice::ReadOnly)) return 0;
  std::vector<TLoadedTrack> tracks(1);
  tracks[0].Name = QStringLiteral("fuzz");
  tracks[0].Reader.LoadTrackFile(device);
  QImage image(160, 120, QImage::Format_RGB32);
  QPainter painter(&image);
  DrawTrackPicture(painter, image.size(), tracks, TTrackPictureOptions{});
  return 0;
}
