// The collision manager: broad phase on absolute axis-aligned boxes, exact narrow phase on
// oriented boxes (separating axes) and ellipsoids (libccd on support functions).
#include "SceneCollision.h"

#include "Scene.h"
#include "sensing/StaticIndex.h"

#include <ccd/ccd.h>

#include <algorithm>
#include <cmath>

namespace zelka {

namespace {

// Projection radius of a parallelepiped onto an axis.
double ProjectedRadius(const TCollisionShape& shape, const glm::dvec3& axis) {
  return std::fabs(glm::dot(shape.Axes[0], axis)) + std::fabs(glm::dot(shape.Axes[1], axis)) +
         std::fabs(glm::dot(shape.Axes[2], axis));
}

// True when the axis separates the two shapes strictly (touching is not separated).
bool Separates(const TCollisionShape& a, const TCollisionShape& b, const glm::dvec3& axis) {
  const double length2 = glm::dot(axis, axis);
  if (!(length2 > 1e-18)) return false; // degenerate axis: tells nothing
  const double distance = std::fabs(glm::dot(b.Center - a.Center, axis));
  return distance > ProjectedRadius(a, axis) + ProjectedRadius(b, axis);
}

void Support(const void* object, const ccd_vec3_t* direction, ccd_vec3_t* result) {
  const auto& shape = *static_cast<const TCollisionShape*>(object);
  const glm::dvec3 d(direction->v[0], direction->v[1], direction->v[2]);
  glm::dvec3 p = shape.Center;
  if (shape.Ellipsoid) {
    // Point of Center + M u (|u| <= 1) furthest along d: u = M^T d / |M^T d|.
    const glm::dvec3 u(glm::dot(shape.Axes[0], d), glm::dot(shape.Axes[1], d), glm::dot(shape.Axes[2], d));
    const double length = glm::length(u);
    if (length > 0.0) p += (shape.Axes[0] * u.x + shape.Axes[1] * u.y + shape.Axes[2] * u.z) / length;
  } else {
    for (const glm::dvec3& axis : shape.Axes) p += glm::dot(axis, d) >= 0.0 ? axis : -axis;
  }
  ccdVec3Set(result, p.x, p.y, p.z);
}

void Centre(const void* object, ccd_vec3_t* result) {
  const auto& shape = *static_cast<const TCollisionShape*>(object);
  ccdVec3Set(result, shape.Center.x, shape.Center.y, shape.Center.z);
}

ccd_t MakeCcd() {
  ccd_t ccd;
  CCD_INIT(&ccd);
  ccd.support1 = Support;
  ccd.support2 = Support;
  ccd.center1 = Centre;
  ccd.center2 = Centre;
  ccd.max_iterations = 100;
  ccd.mpr_tolerance = 1e-6;
  return ccd;
}

TCollisionShape ShapeOf(const TCollisionBehaviour& behaviour, const glm::vec3& center, const glm::vec3* axes) {
  TCollisionShape shape;
  shape.Center = glm::dvec3(center);
  for (int k = 0; k < 3; ++k) shape.Axes[k] = glm::dvec3(axes[k]);
  shape.Ellipsoid = behaviour.BoundingMode() == TBoundingMode::bmEllipsoid;
  return shape;
}

} // namespace

bool BoxesIntersect(const TCollisionShape& a, const TCollisionShape& b) {
  // Candidate axes of two parallelepipeds: the face normals of each and the cross products
  // of their edge directions. Face normals come from cross products too, so sheared boxes
  // (a scaled parent with a turned child) are handled exactly.
  const glm::dvec3* ea = a.Axes;
  const glm::dvec3* eb = b.Axes;
  for (int i = 0; i < 3; ++i) {
    if (Separates(a, b, glm::cross(ea[(i + 1) % 3], ea[(i + 2) % 3]))) return false;
    if (Separates(a, b, glm::cross(eb[(i + 1) % 3], eb[(i + 2) % 3]))) return false;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (Separates(a, b, glm::cross(ea[i], eb[j]))) return false;
  return true;
}

bool ShapesIntersect(const TCollisionShape& a, const TCollisionShape& b) {
  if (!a.Ellipsoid && !b.Ellipsoid) return BoxesIntersect(a, b);
  static const ccd_t ccd = MakeCcd();
  return ccdMPRIntersect(&a, &b, &ccd) != 0;
}

// ---------------------------------------------------------------------------------------
// TCollisionBehaviour, TCollisionManager

void TCollisionBehaviour::SetBoundingMode(TBoundingMode mode) {
  FBoundingMode = mode;
  FCacheStamp = 0; // the cached box depends on the mode
  if (FManager) ++FManager->FListVersion;
}

void TCollisionBehaviour::SetGroupIndex(int group) {
  FGroupIndex = group;
  if (FManager) FManager->GroupChanged(FOwner, group);
}

TCollisionManager::TCollisionManager(std::string name)
    : FName(std::move(name)), FIndex(std::make_unique<TStaticIndex>()) {}

TCollisionManager::~TCollisionManager() {
  for (const TEntry& entry : FObjects)
    if (entry.Object && entry.Object->Collision()) entry.Object->Collision()->FManager = nullptr;
}

int TCollisionManager::Count() const {
  return static_cast<int>(
      std::count_if(FObjects.begin(), FObjects.end(), [](const TEntry& e) { return e.Object != nullptr; }));
}

TSceneObject* TCollisionManager::Item(int index) const {
  for (const TEntry& entry : FObjects)
    if (entry.Object && index-- == 0) return entry.Object;
  return nullptr;
}

void TCollisionManager::Register(TSceneObject* object) {
  FObjects.push_back({object, object->Collision()->GroupIndex()});
  RunsChanged();
}

void TCollisionManager::Unregister(TSceneObject* object) {
  // From the end: objects are mostly destroyed newest first (a terrain of many obstacles).
  const auto it = std::find_if(FObjects.rbegin(), FObjects.rend(), [object](const TEntry& e) { return e.Object == object; });
  if (it == FObjects.rend()) return;
  if (FCheckDepth > 0) {
    // A check is walking the list by index: leave a hole, compact when it ends.
    it->Object = nullptr;
    FHasHoles = true;
  } else {
    FObjects.erase(std::next(it).base());
    RunsChanged();
  }
}

void TCollisionManager::GroupChanged(const TSceneObject* object, int group) {
  for (TEntry& entry : FObjects)
    if (entry.Object == object) entry.Group = group;
  RunsChanged();
}

void TCollisionManager::RunsChanged() {
  // A running check reads the runs at once; otherwise the next check brings them up to date, so
  // that registering many objects costs one pass.
  if (FCheckDepth > 0)
    UpdateRuns();
  else
    FRunsStale = true;
}

void TCollisionManager::Compact() {
  std::erase_if(FObjects, [](const TEntry& e) { return e.Object == nullptr; });
  FHasHoles = false;
  UpdateRuns();
}

void TCollisionManager::UpdateRuns() {
  ++FListVersion;
  FRunsStale = false;
  // A hole keeps the group of the object it held: jumping over it is harmless.
  for (std::size_t k = FObjects.size(); k-- > 0;) {
    const bool runGoesOn = k + 1 < FObjects.size() && FObjects[k + 1].Group == FObjects[k].Group;
    FObjects[k].RunEnd = runGoesOn ? FObjects[k + 1].RunEnd : k + 1;
  }
}

bool TCollisionManager::RecomputeShape(const TSceneObject& object, TCollisionBehaviour& behaviour,
                                       std::uint64_t stamp) {
  behaviour.FCacheStamp = stamp;
  const TAABB box = object.GeometryBox();
  behaviour.FHasVolume = !box.IsEmpty();
  if (!behaviour.FHasVolume) return false;
  const glm::mat4& m = object.AbsoluteMatrix();
  const glm::vec3 half = box.Size() * 0.5f;
  behaviour.FCenter = glm::vec3(m * glm::vec4(box.Center(), 1.0f));
  for (int k = 0; k < 3; ++k) behaviour.FAxes[k] = glm::vec3(m[k]) * half[k];
  if (behaviour.FBoundingMode == TBoundingMode::bmEllipsoid) {
    // Tight box of the ellipsoid: its half extent on a scene axis is the length of that row.
    glm::vec3 extent;
    for (int row = 0; row < 3; ++row)
      extent[row] = std::sqrt(behaviour.FAxes[0][row] * behaviour.FAxes[0][row] +
                              behaviour.FAxes[1][row] * behaviour.FAxes[1][row] +
                              behaviour.FAxes[2][row] * behaviour.FAxes[2][row]);
    behaviour.FAbsBox = {behaviour.FCenter - extent, behaviour.FCenter + extent};
  } else {
    behaviour.FAbsBox = box.Transformed(m);
  }
  return true;
}

bool TCollisionManager::Collide(const TSceneObject& a, const TSceneObject& b) {
  // a is known to be shown with an up-to-date volume; the groups were checked by the caller.
  TCollisionBehaviour& ca = *a.Collision();
  TCollisionBehaviour& cb = *b.Collision();
  // The boxes first: they keep most pairs apart, and whether b is shown takes a walk up the
  // tree (a hidden object's cached volume is simply never used).
  if (!RefreshShape(b, cb) || !ca.FAbsBox.Intersects(cb.FAbsBox)) return false;
  if (!b.IsShown()) return false;
  return ShapesIntersect(ShapeOf(ca, ca.FCenter, ca.FAxes), ShapeOf(cb, cb.FCenter, cb.FAxes));
}

bool TCollisionManager::Overlap(const TSceneObject& a, const TSceneObject& b) {
  TCollisionBehaviour* behaviour = a.Collision();
  if (!behaviour || !b.Collision() || !a.IsShown() || !RefreshShape(a, *behaviour)) return false;
  return Collide(a, b);
}

void TCollisionManager::CheckCollisions() {
  struct TCheckScope {
    TCollisionManager& Manager;
    explicit TCheckScope(TCollisionManager& m) : Manager(m) { ++Manager.FCheckDepth; }
    ~TCheckScope() {
      if (--Manager.FCheckDepth == 0 && Manager.FHasHoles) Manager.Compact();
    }
  } scope(*this);
  ++FChecks;
  if (FRunsStale) UpdateRuns();
  // By index and re-reading each slot: the handler may change the list under us.
  for (std::size_t i = 0; i < FObjects.size(); ++i) {
    TSceneObject* a = FObjects[i].Object;
    if (!a) continue;
    // A run of one group that reaches the end of the list: none of its objects has a partner.
    if (FObjects[i].Group != 0 && FObjects[i].RunEnd == FObjects.size()) break;
    if (FObjects.size() < MinIndexedObjects || !RefreshIndex()) {
      TestPartners(i, i + 1);
      continue;
    }
    // The partners whose volumes may meet a's, in list order; the same pairs as the whole list
    // gives, as every other pair fails the box test.
    if (!Ready(*a)) continue;
    std::size_t from = i + 1;
    for (bool again = true; again;) {
      again = false;
      // Not a's own run: its group is a's (the runs are kept current while a check runs).
      const std::size_t start = FObjects[i].Group != 0 ? std::max(from, FObjects[i].RunEnd) : from;
      const std::vector<std::uint32_t>& found = FIndex->Query(a->Collision()->FAbsBox, static_cast<std::uint32_t>(start));
      for (std::size_t k = 0; k < found.size(); ++k) {
        const std::size_t j = found[k];
        if (j < from) continue;
        const TEntry& other = FObjects[j];
        const int group = FObjects[i].Group;
        if ((group != 0 && group == other.Group) || !other.Object) continue;
        TSceneObject* b = other.Object;
        if (!Collide(*a, *b)) continue;
        if (!OnCollision) continue;
        const TAABB box = a->Collision()->FAbsBox;
        const std::uint64_t version = FListVersion, changes = a->Scene().WatchedChanges(), checks = FChecks;
        OnCollision(this, a, b);
        if (FObjects[i].Object != a || !Ready(*a)) break;
        from = j + 1;
        // Mostly the handler changes nothing the query depends on (the list, the indexed
        // objects, a's box): the rest of this query's partners are the rest of a's partners.
        const TAABB& now = a->Collision()->FAbsBox;
        if (FListVersion == version && a->Scene().WatchedChanges() == changes && FChecks == checks &&
            now.Min == box.Min && now.Max == box.Max)
          continue;
        // Otherwise from a fresh query of the index brought up to date, or by the whole list
        // when there is none.
        if (FObjects.size() < MinIndexedObjects || !RefreshIndex())
          TestPartners(i, from);
        else
          again = true;
        break;
      }
    }
  }
}

void TCollisionManager::TestPartners(std::size_t i, std::size_t from) {
  // The first object of the pairs is prepared when its first partner comes up (most objects
  // have none left after skipping their own group), and again after each call of the handler.
  TSceneObject* a = FObjects[i].Object;
  bool prepared = false;
  for (std::size_t j = from; j < FObjects.size();) {
    const TEntry& other = FObjects[j];
    const int group = FObjects[i].Group;
    if (group != 0 && group == other.Group) {
      j = other.RunEnd; // the rest of this run shares the group too
      continue;
    }
    ++j;
    TSceneObject* b = other.Object;
    if (!b) continue;
    if (!prepared) {
      if (!Ready(*a)) break;
      prepared = true;
    }
    if (!Collide(*a, *b)) continue;
    if (OnCollision) OnCollision(this, a, b);
    if (FObjects[i].Object != a || !Ready(*a)) break;
  }
}

bool TCollisionManager::RefreshIndex() {
  const TSceneObject* any = nullptr;
  for (const TEntry& entry : FObjects)
    if ((any = entry.Object)) break;
  if (!any) return false;
  const TScene& scene = any->Scene();
  if (FIndexedVersion == FListVersion && FIndex->Current(scene.WatchedChanges()) && !FIndex->Empty()) return true;
  // Objects with children stay loose: their boxes follow their children, whose changes nobody
  // watches. Holes and objects without volume are left out too.
  const auto describe = [this](std::size_t k, TAABB& box) {
    TSceneObject* object = FObjects[k].Object;
    if (!object) return TStaticIndex::TState::isSkipped;
    if (object->Count() > 0) return TStaticIndex::TState::isLoose;
    object->WatchChanges();
    if (RefreshShape(*object, *object->Collision())) box = object->Collision()->FAbsBox;
    return TStaticIndex::TState::isIndexed;
  };
  FIndex->Rebuild(FObjects.size(), true, describe, [&scene] { return scene.WatchedChanges(); });
  FIndexedVersion = FListVersion;
  return true;
}

} // namespace zelka
