// Small helpers shared by the main window's source files (not part of its interface).
#pragma once

#include <QFileInfo>
#include <QString>

#include <string>
#include <string_view>

namespace zelka::mainform {

inline constexpr const char* ApplicationTitle = "Zelka simulator";
inline constexpr std::string_view SectionDisplay = "display";
inline constexpr std::string_view SectionTrack = "trackrecording";
inline constexpr std::string_view SectionMainForm = "mainform";

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }

// The path without its extension ("dir/file.sdf" gives "dir/file").
inline QString WithoutExtension(const QString& path) {
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  if (suffix.isEmpty()) return path;
  return path.left(path.size() - suffix.size() - 1);
}

} // namespace zelka::mainform
