#include "sensing/StaticIndex.h"

#include <algorithm>
#include <cmath>

namespace zelka {

int TPlaneGrid::Cell(double coordinate, double origin, int count) const {
  const double cell = std::floor((coordinate - origin) / FCellSize);
  return static_cast<int>(std::clamp(cell, 0.0, static_cast<double>(count - 1)));
}

void TPlaneGrid::Build(std::span<const TAABB> boxes) {
  FEverywhere.clear();
  FIndexed.clear();
  FSeen.assign(boxes.size(), 0);
  FQuery = 0;
  TAABB bounds;
  const auto finite = [](const TAABB& box) {
    return std::isfinite(box.Min.x) && std::isfinite(box.Min.z) && std::isfinite(box.Max.x) && std::isfinite(box.Max.z);
  };
  FExtents.clear();
  for (std::uint32_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].IsEmpty()) continue;
    FIndexed.push_back(i);
    if (finite(boxes[i])) {
      bounds.Include(boxes[i]);
      FExtents.push_back(std::max(static_cast<double>(boxes[i].Max.x) - boxes[i].Min.x,
                                  static_cast<double>(boxes[i].Max.z) - boxes[i].Min.z));
    } else {
      FEverywhere.push_back(i);
    }
  }
  // About one cell per box, square cells over the boxes' bounds; and no smaller than the median
  // box, so that boxes crowded on a small spot do not each cover most of the cells.
  const double width = bounds.IsEmpty() ? 0.0 : static_cast<double>(bounds.Max.x) - bounds.Min.x;
  const double depth = bounds.IsEmpty() ? 0.0 : static_cast<double>(bounds.Max.z) - bounds.Min.z;
  const double count = static_cast<double>(std::max<std::size_t>(FIndexed.size(), 1));
  FCellSize = std::max(std::sqrt(width * depth / count), std::max(width, depth) / count);
  if (!FExtents.empty()) {
    const auto middle = FExtents.begin() + static_cast<std::ptrdiff_t>(FExtents.size() / 2);
    std::nth_element(FExtents.begin(), middle, FExtents.end());
    FCellSize = std::max(FCellSize, *middle);
  }
  if (!(FCellSize > 0.0)) FCellSize = 1.0;
  FOriginX = bounds.IsEmpty() ? 0.0 : bounds.Min.x;
  FOriginZ = bounds.IsEmpty() ? 0.0 : bounds.Min.z;
  FColumns = static_cast<int>(std::min(width / FCellSize, count)) + 1;
  FRows = static_cast<int>(std::min(depth / FCellSize, count)) + 1;

  // Two passes: count the indices of each cell, then place them.
  FCellStart.assign(static_cast<std::size_t>(FColumns) * FRows + 1, 0);
  const auto forCells = [this](const TAABB& box, auto&& action) {
    const int x0 = Cell(box.Min.x, FOriginX, FColumns), x1 = Cell(box.Max.x, FOriginX, FColumns);
    const int z0 = Cell(box.Min.z, FOriginZ, FRows), z1 = Cell(box.Max.z, FOriginZ, FRows);
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) action(static_cast<std::size_t>(z) * FColumns + x);
  };
  for (const std::uint32_t i : FIndexed)
    if (finite(boxes[i])) forCells(boxes[i], [this](std::size_t cell) { ++FCellStart[cell + 1]; });
  for (std::size_t c = 1; c < FCellStart.size(); ++c) FCellStart[c] += FCellStart[c - 1];
  FCellItems.resize(FCellStart.back());
  std::vector<std::uint32_t> fill(FCellStart.begin(), FCellStart.end() - 1);
  for (const std::uint32_t i : FIndexed)
    if (finite(boxes[i])) forCells(boxes[i], [&](std::size_t cell) { FCellItems[fill[cell]++] = i; });
}

void TPlaneGrid::Query(const TAABB& box, std::vector<std::uint32_t>& out, std::uint32_t from) {
  const std::size_t first = out.size();
  // The indices from `from` on: each cell's indices ascend, so a crowded cell is entered where
  // they begin (searching a short one costs more than it saves; `take` drops the lower ones).
  const auto fromOn = [from](const std::uint32_t* begin, const std::uint32_t* end) {
    return from == 0 || end - begin <= 32 ? begin : std::lower_bound(begin, end, from);
  };
  const std::uint32_t* const indexedBegin = FIndexed.data();
  const std::uint32_t* const indexedEnd = indexedBegin + FIndexed.size();
  const auto indexedFrom = [&] { return std::lower_bound(indexedBegin, indexedEnd, from); };
  if (!(std::isfinite(box.Min.x) && std::isfinite(box.Min.z) && std::isfinite(box.Max.x) && std::isfinite(box.Max.z))) {
    out.insert(out.end(), indexedFrom(), indexedEnd);
    return;
  }
  if (box.IsEmpty()) return;
  if (++FQuery == 0) { // the marks wrapped round: start them afresh
    std::fill(FSeen.begin(), FSeen.end(), 0);
    FQuery = 1;
  }
  const auto take = [&](std::uint32_t i) {
    if (i < from || FSeen[i] == FQuery) return;
    FSeen[i] = FQuery;
    out.push_back(i);
  };
  const int x0 = Cell(box.Min.x, FOriginX, FColumns), x1 = Cell(box.Max.x, FOriginX, FColumns);
  const int z0 = Cell(box.Min.z, FOriginZ, FRows), z1 = Cell(box.Max.z, FOriginZ, FRows);
  for (int z = z0; z <= z1; ++z)
    for (int x = x0; x <= x1; ++x) {
      const std::size_t cell = static_cast<std::size_t>(z) * FColumns + x;
      const std::uint32_t* end = FCellItems.data() + FCellStart[cell + 1];
      for (const std::uint32_t* k = fromOn(FCellItems.data() + FCellStart[cell], end); k < end; ++k) take(*k);
    }
  for (const std::uint32_t* k = fromOn(FEverywhere.data(), FEverywhere.data() + FEverywhere.size());
       k < FEverywhere.data() + FEverywhere.size(); ++k)
    take(*k);
  // In ascending order: sorted when they are few, read off the marks when they are a good part
  // of all (boxes crowded on one spot), which keeps a query linear in the number of boxes.
  const std::size_t taken = out.size() - first;
  if (taken < 2) return;
  if (taken < 64 || taken * 8 < FIndexed.size()) {
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    return;
  }
  out.resize(first);
  for (const std::uint32_t* k = indexedFrom(); k < indexedEnd; ++k)
    if (FSeen[*k] == FQuery) out.push_back(*k);
}

void TPlaneGrid::QueryWith(const TAABB& box, const std::vector<std::uint32_t>& loose, std::vector<std::uint32_t>& found,
                           std::uint32_t from) {
  found.clear();
  const auto looseFrom = std::lower_bound(loose.begin(), loose.end(), from);
  if (looseFrom == loose.end()) {
    Query(box, found, from);
    return;
  }
  FGridded.clear();
  Query(box, FGridded, from);
  found.resize(FGridded.size() + static_cast<std::size_t>(loose.end() - looseFrom));
  std::merge(FGridded.begin(), FGridded.end(), looseFrom, loose.end(), found.begin());
}

} // namespace zelka
