// Load-and-draw timing of a long track (100,000 points, a little under three hours of recording
// at 10 samples a second). Run by hand on a Release build:
//   TrackViewerBench [points] [repetitions]
// Prints the best and median times of reading the file, drawing it (with and without the wheel
// tracks) and the window's whole "open" (read, draw, status panes).
#include "TrackViewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace zelka;

namespace {

// A track file as the recorder writes it: the robot spirals over a 210 x 300 table.
QByteArray LongTrack(int points) {
  QByteArray text = "<trackrecord>\r\n<terrain>\r\n"
                    "<terrain-dimensions xdim=\"210.00\" ydim=\"300.00\"/>\r\n<obstacle-list>\r\n"
                    "<obstacle type=\"box\" x=\"-50\" y=\"60\" xdim=\"30.00\" ydim=\"2.80\"/>\r\n"
                    "<obstacle type=\"cylinder\" x=\"40\" y=\"-20\" xdim=\"2.80\" ydim=\"2.80\"/>\r\n"
                    "</obstacle-list>\r\n</terrain>\r\n<track wheelsdist=\"12.00\">\r\n";
  text.reserve(points * 90);
  for (int i = 0; i < points; ++i) {
    const double t = i * 0.01, r = 20 + std::fmod(i * 0.001, 80.0);
    const int ms = i * 100;
    text += fmt::format("<trackpoint timestamp=\"070612-{:02d}{:02d}{:02d}{:03d}\" x=\"{:.2f}\" "
                        "y=\"{:.2f}\" hd=\"{:.2f}\"/>\r\n",
                        ms / 3'600'000 % 24, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000,
                        r * std::cos(t), 1.4 * r * std::sin(t), std::fmod(t * 57.29578 + 90, 360.0))
                .c_str();
  }
  return text + "</track>\r\n</trackrecord>\r\n";
}

struct TTiming {
  double Best, Median;
};

TTiming Measure(int repetitions, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < repetitions; ++i) {
    QElapsedTimer timer;
    timer.start();
    work();
    ms.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

void Report(const char* what, TTiming t) {
  fmt::print("{:<44} best {:8.1f} ms   median {:8.1f} ms\n", what, t.Best, t.Median);
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int points = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100'000;
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  QTemporaryDir dir;
  const QString path = dir.filePath("long.xml");
  QFile file(path);
  const QByteArray text = LongTrack(points);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return 1;
  file.close();
  fmt::print("{} points, {:.1f} MB, {} repetitions\n", points, text.size() / 1e6, repetitions);

  TTrackFileReader reader;
  Report("read the file", Measure(repetitions, [&] { reader.LoadTrackFile(path); }));
  if (reader.TrackPoints().size() != static_cast<std::size_t>(points)) return 1;

  QImage image(539, 596, QImage::Format_RGB32);
  Report("draw 539 x 596, path only", Measure(repetitions, [&] { DrawTrackImage(image, reader, false); }));
  Report("draw 539 x 596, path and wheel tracks",
         Measure(repetitions, [&] { DrawTrackImage(image, reader, true); }));

  TTrackViewer viewer({});
  viewer.resize(692, 642);
  viewer.show();
  Report("window: open the file (read, draw, panes)",
         Measure(repetitions, [&] { viewer.OpenTrackFile(path); }));
  return 0;
}
