// The static-object index of the sensing and the collision manager: the objects of a list that
// rarely change (walls and obstacles) kept with their boxes in arrays and, among many of them,
// in a grid over the table's plane, so that the few that may meet a box are found without
// visiting all of them.
#pragma once

#include "zelka/core/Scene.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zelka {

// A uniform grid over the table's plane (x, z) of many boxes, to find the few that may meet a
// given box without visiting all of them. It only narrows the search: the caller still tests
// the boxes it gets, so a box's height and the grid's coarseness never matter.
class TPlaneGrid {
public:
  // Indexes the boxes by their place, replacing the former contents. Empty boxes are left out.
  void Build(std::span<const TAABB> boxes);
  // Every index (ascending, `from` or above) of an indexed box that may meet the box on the
  // plane, appended to out; every indexed box when the box is not finite.
  void Query(const TAABB& box, std::vector<std::uint32_t>& out, std::uint32_t from = 0);
  // Query's indices merged in ascending order with those of `loose` (ascending, kept out of
  // the grid), replacing the contents of `found`; without allocating once the buffers are grown.
  void QueryWith(const TAABB& box, const std::vector<std::uint32_t>& loose, std::vector<std::uint32_t>& found,
                 std::uint32_t from = 0);
  // The (cell, box) entries held: about the number of boxes when the cells suit the boxes.
  std::size_t Entries() const { return FCellItems.size(); }

private:
  // Cell range of an extent along one axis, clamped to the grid.
  int Cell(double coordinate, double origin, int count) const;
  double FOriginX = 0.0, FOriginZ = 0.0, FCellSize = 1.0;
  int FColumns = 0, FRows = 0;
  std::vector<std::uint32_t> FCellStart; // per cell, where its indices begin in FCellItems
  std::vector<std::uint32_t> FCellItems;
  std::vector<std::uint32_t> FEverywhere; // boxes with a non-finite bound: always candidates
  std::vector<std::uint32_t> FIndexed;    // every indexed box
  std::vector<std::uint32_t> FSeen;       // per box, the query that last took it
  std::vector<std::uint32_t> FGridded;    // QueryWith's grid part
  std::vector<double> FExtents;           // Build's scratch: the finite boxes' widths
  std::uint32_t FQuery = 0;
};

// The objects of a list by their place in it: each one indexed (its box kept, and in the grid
// when the grid is built), loose (an object with children: its bounds follow its children,
// whose changes nobody watches, so its owner looks at it each time) or skipped. The owner
// rebuilds it when the list changes or the scene's watched changes move past Changes().
class TStaticIndex {
public:
  enum class TState : std::uint8_t { isSkipped, isIndexed, isLoose };

  // Whether it was built and marked current at these watched changes.
  bool Current(std::uint64_t changes) const { return FChanges == changes; }
  // Describes the objects 0 .. count-1 with describe(k, box), which returns the object's state
  // and writes the box of an indexed one (an empty box, the default, stays out of the grid),
  // builds the grid over the boxes when withGrid, and marks the index current at the watched
  // changes that changes() gives then.
  template <class Describe, class Changes>
  void Rebuild(std::size_t count, bool withGrid, Describe&& describe, Changes&& changes) {
    FBoxes.assign(count, TAABB());
    FStates.assign(count, TState::isSkipped);
    FLoose.clear();
    for (std::size_t k = 0; k < count; ++k) {
      FStates[k] = describe(k, FBoxes[k]);
      if (FStates[k] == TState::isLoose) FLoose.push_back(static_cast<std::uint32_t>(k));
    }
    FLanes.resize(count);
    for (std::size_t k = 0; k < count; ++k) FLanes[k] = TBoxLanes::Of(FBoxes[k]);
    if (withGrid) FGrid.Build(FBoxes);
    FChanges = changes();
  }

  std::size_t Count() const { return FStates.size(); }
  bool Empty() const { return FStates.empty(); }
  TState State(std::size_t k) const { return FStates[k]; }
  const TAABB& Box(std::size_t k) const { return FBoxes[k]; }
  const TBoxLanes& Lanes(std::size_t k) const { return FLanes[k]; }
  // The indices (ascending, `from` or above) of the loose objects and of the indexed ones whose
  // boxes may meet the box on the plane; valid until the next query or rebuild. Needs the grid.
  const std::vector<std::uint32_t>& Query(const TAABB& box, std::uint32_t from = 0) {
    FGrid.QueryWith(box, FLoose, FFound, from);
    return FFound;
  }

private:
  TPlaneGrid FGrid;
  std::vector<TAABB> FBoxes;
  std::vector<TBoxLanes> FLanes; // FBoxes for the overlap tests
  std::vector<TState> FStates;
  std::vector<std::uint32_t> FLoose, FFound;
  // The watched changes it was built at; none before it is built (the scene's count starts at 0
  // and never comes round to this).
  std::uint64_t FChanges = ~std::uint64_t{0};
};

} // namespace zelka
