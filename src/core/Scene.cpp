// Scene graph: hierarchy, transforms with cached absolute matrices, bounds and ray casts.
#include "Scene.h"

#include "Lanes.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <glm/gtc/matrix_transform.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zelka {

namespace {

// Sine and cosine of an angle in degrees, exact at multiples of 90 degrees so that walls and
// obstacles turned by a right angle stay exactly axis-aligned.
void SinCosDegrees(double degrees, double& s, double& c) {
  double r = std::fmod(degrees, 360.0);
  if (r < 0.0) r += 360.0;
  if (r == 0.0) { s = 0.0; c = 1.0; return; }
  if (r == 90.0) { s = 1.0; c = 0.0; return; }
  if (r == 180.0) { s = 0.0; c = -1.0; return; }
  if (r == 270.0) { s = -1.0; c = 0.0; return; }
  const double radians = r * (3.14159265358979323846 / 180.0);
  s = std::sin(radians);
  c = std::cos(radians);
}

// Turn about Y, then pitch about the turned X, then roll about the resulting Z (right-handed).
glm::dmat3 AngleRotation(float turn, float pitch, float roll) {
  double st, ct, sp, cp, sr, cr;
  SinCosDegrees(turn, st, ct);
  // glm matrices are column-major: each constructor group of three is one column.
  const glm::dmat3 ry(ct, 0.0, -st, 0.0, 1.0, 0.0, st, 0.0, ct);
  // A plain turn (a robot on the table, every step): the products below would give ry itself.
  if (pitch == 0.0f && roll == 0.0f) return ry;
  SinCosDegrees(pitch, sp, cp);
  SinCosDegrees(roll, sr, cr);
  const glm::dmat3 rx(1.0, 0.0, 0.0, 0.0, cp, sp, 0.0, -sp, cp);
  const glm::dmat3 rz(cr, sr, 0.0, -sr, cr, 0.0, 0.0, 0.0, 1.0);
  return ry * rx * rz;
}

constexpr float kParallelLimit = 1e-6f;

// Component of v perpendicular to the unit vector n, normalised; false when v is (nearly)
// parallel to n.
bool PerpendicularPart(const glm::vec3& v, const glm::vec3& n, glm::vec3& result) {
  const glm::vec3 p = v - glm::dot(v, n) * n;
  const float length = glm::length(p);
  if (!(length > kParallelLimit)) return false;
  result = p / length;
  return true;
}

bool NormaliseInput(const glm::vec3& v, glm::vec3& result) {
  const float length = glm::length(v);
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  result = v / length;
  return true;
}

// x < y ? x : y and x > y ? x : y (y when either is a NaN), as the processor's minimum and maximum
// instructions give them, without a branch.
double SelectLess(double x, double y) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(x), _mm_set_sd(y)));
#else
  return x < y ? x : y;
#endif
}

double SelectGreater(double x, double y) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(x), _mm_set_sd(y)));
#else
  return x > y ? x : y;
#endif
}

// Smallest t >= 0 of the candidates seen so far.
struct TNearestHit {
  double T = std::numeric_limits<double>::infinity();
  void Offer(double t) {
    if (t >= 0.0 && t < T) T = t;
  }
  bool Found() const { return T != std::numeric_limits<double>::infinity(); }
};

} // namespace

// ---------------------------------------------------------------------------------------
// TAABB

void TAABB::Include(const glm::vec3& point) {
  if (IsEmpty()) {
    Min = Max = point;
    return;
  }
  Min = glm::min(Min, point);
  Max = glm::max(Max, point);
}

TAABB TAABB::Transformed(const glm::mat4& matrix) const {
  if (IsEmpty()) return {};
  // Centre and half extents: the mapped box's half extent on an axis is the sum of the
  // absolute matrix entries of that row times the half extents.
  const glm::vec3 c = Center();
  const glm::vec3 half = Size() * 0.5f;
#if defined(__SSE2__)
  // One lane per axis, with the operations and their order of the scalar form below (which is
  // the order of glm's matrix times vector).
  const float* m = &matrix[0][0];
  const __m128 col0 = _mm_loadu_ps(m), col1 = _mm_loadu_ps(m + 4), col2 = _mm_loadu_ps(m + 8),
               col3 = _mm_loadu_ps(m + 12);
  const __m128 center = _mm_add_ps(_mm_add_ps(_mm_mul_ps(col0, _mm_set1_ps(c.x)), _mm_mul_ps(col1, _mm_set1_ps(c.y))),
                                   _mm_add_ps(_mm_mul_ps(col2, _mm_set1_ps(c.z)), _mm_mul_ps(col3, _mm_set1_ps(1.0f))));
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 extent = _mm_setzero_ps();
  extent = _mm_add_ps(extent, _mm_mul_ps(_mm_and_ps(col0, magnitude), _mm_set1_ps(half.x)));
  extent = _mm_add_ps(extent, _mm_mul_ps(_mm_and_ps(col1, magnitude), _mm_set1_ps(half.y)));
  extent = _mm_add_ps(extent, _mm_mul_ps(_mm_and_ps(col2, magnitude), _mm_set1_ps(half.z)));
  float low[4], high[4];
  _mm_storeu_ps(low, _mm_sub_ps(center, extent));
  _mm_storeu_ps(high, _mm_add_ps(center, extent));
  return {glm::vec3(low[0], low[1], low[2]), glm::vec3(high[0], high[1], high[2])};
#else
  const glm::vec3 center = glm::vec3(matrix * glm::vec4(c, 1.0f));
  glm::vec3 extent(0.0f);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) extent[row] += std::fabs(matrix[col][row]) * half[col];
  return {center - extent, center + extent};
#endif
}

// ---------------------------------------------------------------------------------------
// TSceneObject

TSceneObject::TSceneObject(TCreateKey, TScene& scene) : FScene(&scene) {}

TSceneObject::~TSceneObject() {
  if (FCollision && FCollision->FManager) FCollision->FManager->Unregister(this);
  FScene->ForgetObject(this);
  if (FWatched) ++FScene->FWatchedChanges;
  // Children go first, while this object is still whole.
  while (!FChildren.empty()) FChildren.pop_back();
}

int TSceneObject::IndexOfChild(const TSceneObject* child) const {
  for (std::size_t i = 0; i < FChildren.size(); ++i)
    if (FChildren[i].get() == child) return static_cast<int>(i);
  return -1;
}

bool TSceneObject::IsAncestorOf(const TSceneObject* other) const {
  for (const TSceneObject* p = other ? other->FParent : nullptr; p; p = p->FParent)
    if (p == this) return true;
  return false;
}

void TSceneObject::MoveTo(TSceneObject* newParent) {
  if (!newParent) newParent = &FScene->Root();
  if (!FParent) throw std::logic_error("The scene root cannot be moved");
  if (newParent == this || IsAncestorOf(newParent))
    throw std::logic_error("A scene object cannot become a child of itself or of a descendant");
  if (&newParent->Scene() != FScene) throw std::logic_error("Scene objects cannot change scenes");
  auto& siblings = FParent->FChildren;
  // From the end: a new object moves to its place just after its creation.
  const auto it = std::find_if(siblings.rbegin(), siblings.rend(),
                               [this](const auto& child) { return child.get() == this; });
  std::unique_ptr<TSceneObject> self = std::move(*it);
  siblings.erase(std::next(it).base());
  newParent->FChildren.push_back(std::move(self));
  FParent = newParent;
  if (newParent->FWatched) ++FScene->FWatchedChanges;
  InvalidateAbsolute();
}

void TSceneObject::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
}

void TSceneObject::InvalidateLocal() {
  FLocalDirty = true;
  ++FLocalChanges;
  InvalidateAbsolute();
}

void TSceneObject::NoteWatchedChange() { ++FScene->FWatchedChanges; }

void TSceneObject::InvalidateAbsolute() {
  if (FAbsDirty) return;
  FAbsDirty = true;
  if (FWatched) ++FScene->FWatchedChanges;
  for (const auto& child : FChildren) child->InvalidateAbsolute();
}

void TSceneObject::SetPosition(const glm::vec3& position) {
  FPosition = position;
  InvalidateLocal();
}

void TSceneObject::SetX(float x) { SetPosition(glm::vec3(x, FPosition.y, FPosition.z)); }
void TSceneObject::SetY(float y) { SetPosition(glm::vec3(FPosition.x, y, FPosition.z)); }
void TSceneObject::SetZ(float z) { SetPosition(glm::vec3(FPosition.x, FPosition.y, z)); }

void TSceneObject::UpdateRotation() {
  if (FTurnAngle == 0.0f && FPitchAngle == 0.0f && FRollAngle == 0.0f)
    FRotation = FBase;
  else
    FRotation = glm::mat3(glm::dmat3(FBase) * AngleRotation(FTurnAngle, FPitchAngle, FRollAngle));
  InvalidateLocal();
}

void TSceneObject::RebaseTo(const glm::mat3& frame) {
  // The frame is what is seen; the base is chosen so the stored angles reproduce it.
  if (FTurnAngle == 0.0f && FPitchAngle == 0.0f && FRollAngle == 0.0f)
    FBase = frame;
  else
    FBase = glm::mat3(glm::dmat3(frame) *
                      glm::transpose(AngleRotation(FTurnAngle, FPitchAngle, FRollAngle)));
  FRotation = frame;
  InvalidateLocal();
}

void TSceneObject::SetDirection(const glm::vec3& direction) {
  glm::vec3 d;
  if (!NormaliseInput(direction, d)) return;
  glm::vec3 u;
  if (!PerpendicularPart(FRotation[1], d, u) && !PerpendicularPart(FRotation[0], d, u)) return;
  RebaseTo(glm::mat3(glm::cross(u, d), u, d));
}

void TSceneObject::SetUp(const glm::vec3& up) {
  glm::vec3 u;
  if (!NormaliseInput(up, u)) return;
  glm::vec3 d;
  if (!PerpendicularPart(FRotation[2], u, d) && !PerpendicularPart(FRotation[0], u, d)) return;
  RebaseTo(glm::mat3(glm::cross(u, d), u, d));
}

void TSceneObject::SetOrientation(const glm::vec3& direction, const glm::vec3& up) {
  glm::vec3 d;
  if (!NormaliseInput(direction, d)) return;
  glm::vec3 u;
  if (!PerpendicularPart(up, d, u)) {
    SetDirection(d);
    return;
  }
  RebaseTo(glm::mat3(glm::cross(u, d), u, d));
}

void TSceneObject::SetScale(const glm::vec3& scale) {
  FScale = scale;
  InvalidateLocal();
}

void TSceneObject::SetPitchAngle(float degrees) {
  FPitchAngle = degrees;
  UpdateRotation();
}

void TSceneObject::SetRollAngle(float degrees) {
  FRollAngle = degrees;
  UpdateRotation();
}

void TSceneObject::SetTurnAngle(float degrees) {
  FTurnAngle = degrees;
  UpdateRotation();
}

const glm::mat4& TSceneObject::LocalMatrix() const {
  if (FLocalDirty) {
    FLocalMatrix = glm::mat4(glm::vec4(FRotation[0] * FScale.x, 0.0f),
                             glm::vec4(FRotation[1] * FScale.y, 0.0f),
                             glm::vec4(FRotation[2] * FScale.z, 0.0f), glm::vec4(FPosition, 1.0f));
    FLocalDirty = false;
  }
  return FLocalMatrix;
}

std::uint64_t TSceneObject::RecomputeAbsolute() const {
  // A change marks the object and its whole subtree stale: the parent is brought up to date
  // first (walking up is cheap, scene trees are shallow), then this matrix gets a new stamp.
  if (FParent) FParent->ValidateAbsolute();
  FAbsMatrix = FParent ? FParent->FAbsMatrix * LocalMatrix() : LocalMatrix();
  FAbsDirty = false;
  FInvDirty = true;
  FAbsStamp = FScene->NextStamp();
  return FAbsStamp;
}

const glm::mat4& TSceneObject::InvAbsoluteMatrix() const {
  ValidateAbsolute();
  if (FInvDirty) {
    FInvAbsMatrix = glm::mat4(glm::inverse(glm::dmat4(FAbsMatrix)));
    FInvDirty = false;
  }
  return FInvAbsMatrix;
}

glm::vec3 TSceneObject::LocalToAbsolute(const glm::vec3& localVector) const {
  return glm::vec3(AbsoluteMatrix() * glm::vec4(localVector, 0.0f));
}

glm::vec3 TSceneObject::AbsoluteToLocal(const glm::vec3& absoluteVector) const {
  return glm::vec3(InvAbsoluteMatrix() * glm::vec4(absoluteVector, 0.0f));
}

glm::vec3 TSceneObject::LocalPointToAbsolute(const glm::vec3& localPoint) const {
  return glm::vec3(AbsoluteMatrix() * glm::vec4(localPoint, 1.0f));
}

glm::vec3 TSceneObject::AbsolutePointToLocal(const glm::vec3& absolutePoint) const {
  return glm::vec3(InvAbsoluteMatrix() * glm::vec4(absolutePoint, 1.0f));
}

bool TSceneObject::IsShown() const {
  for (const TSceneObject* p = this; p; p = p->FParent)
    if (!p->FVisible) return false;
  return true;
}

TAABB TSceneObject::BoundingBox() const {
  TAABB box = GeometryBox();
  for (const auto& child : FChildren) box.Include(child->BoundingBox().Transformed(child->LocalMatrix()));
  return box;
}

TAABB TSceneObject::RefreshAbsoluteBounds() const {
  if (!FChildren.empty()) return BoundingBox(AbsoluteMatrix());
  // Without children the box depends on the geometry and the absolute matrix only, and a
  // change of either gives a new stamp.
  FAbsBoundsStamp = AbsoluteStamp();
  FAbsBounds = BoundingBox(FAbsMatrix);
  return FAbsBounds;
}

bool TSceneObject::RayCastIntersect(const glm::vec3& rayStart, const glm::vec3& rayVector,
                                    glm::vec3* hitPoint) const {
  // Cast in the object's own frame, where the shape is simple; the ray parameter t is the same
  // in both frames, so the hit point is start + t * vector in scene coordinates.
  const glm::dmat4 inverse(InvAbsoluteMatrix());
  const glm::dvec3 start(inverse * glm::dvec4(glm::dvec3(rayStart), 1.0));
  const glm::dvec3 vector(inverse * glm::dvec4(glm::dvec3(rayVector), 0.0));
  if (!std::isfinite(start.x + start.y + start.z + vector.x + vector.y + vector.z)) return false;
  if (vector == glm::dvec3(0.0)) return false;
  double t = 0.0;
  if (!LocalRayCast(start, vector, t)) return false;
  if (hitPoint) *hitPoint = glm::vec3(glm::dvec3(rayStart) + t * glm::dvec3(rayVector));
  return true;
}

TSceneObject::TRayStart TSceneObject::PrepareRayCast(const glm::vec3& rayStart) const {
  const glm::dmat4 inverse(InvAbsoluteMatrix());
  TRayStart prepared;
  for (int k = 0; k < 3; ++k) prepared.Columns[k] = glm::dvec3(inverse[k]);
  prepared.ZeroTerm = glm::dvec3(inverse[3]) * 0.0;
  prepared.Start = glm::dvec3(rayStart);
  prepared.Local = glm::dvec3(inverse * glm::dvec4(prepared.Start, 1.0));
  prepared.LocalSum = prepared.Local.x + prepared.Local.y + prepared.Local.z;
  return prepared;
}

bool TSceneObject::RayCastIntersect(const TRayStart& prepared, const glm::vec3& rayVector, glm::vec3* hitPoint) const {
  // The cast above with the start's share done beforehand, to the same bits: the inverse
  // matrix times (rayVector, 0) is summed in the order of the full matrix product, zeros'
  // signs included, and the finite test adds up its terms in the same order.
  const glm::dvec3 v(rayVector);
  const glm::dvec3 vector = (prepared.Columns[0] * v.x + prepared.Columns[1] * v.y) +
                            (prepared.Columns[2] * v.z + prepared.ZeroTerm);
  const glm::dvec3& start = prepared.Local;
  if (!std::isfinite(prepared.LocalSum + vector.x + vector.y + vector.z)) return false;
  if (vector == glm::dvec3(0.0)) return false;
  double t = 0.0;
  if (!LocalRayCast(start, vector, t)) return false;
  if (hitPoint) *hitPoint = glm::vec3(prepared.Start + t * glm::dvec3(rayVector));
  return true;
}

bool TSceneObject::LocalRayCast(const glm::dvec3&, const glm::dvec3&, double&) const { return false; }

bool TSceneObject::FlatRayCast(const glm::vec3& start, const float* dirX, const float* dirZ, std::size_t count,
                               float* tOut) const {
  const TSceneObjectKind kind = Kind();
  constexpr float miss = std::numeric_limits<float>::infinity();
  const auto missAll = [&] {
    std::fill(tOut, tOut + count, miss);
    return true;
  };
  if (kind == TSceneObjectKind::okPlane) return false;
  const bool cube = kind == TSceneObjectKind::okCube;
  const bool round = kind == TSceneObjectKind::okCylinder || kind == TSceneObjectKind::okSphere;
  if (!cube && !round) return missAll(); // kinds without geometry: nothing hits them

  // A horizontal ray keeps one height in the object's frame when the frame's y does not depend
  // on the scene's x and z; the ray then meets the shape's horizontal section at that height.
  const glm::mat4& inverse = InvAbsoluteMatrix();
  if (inverse[0][1] != 0.0f || inverse[2][1] != 0.0f) return false;
  const glm::dvec3 from(start);
  const auto row = [&](int r) {
    return double(inverse[0][r]) * from.x + double(inverse[1][r]) * from.y + double(inverse[2][r]) * from.z +
           double(inverse[3][r]);
  };
  const glm::dvec3 local(row(0), row(1), row(2));
  const float m00 = inverse[0][0], m20 = inverse[2][0], m02 = inverse[0][2], m22 = inverse[2][2];
  if (!std::isfinite(local.x + local.y + local.z + m00 + m20 + m02 + m22)) return false;

  // Four rays' directions in the object's frame (their y is 0).
  const TFloat4 a00 = TFloat4::All(m00), a20 = TFloat4::All(m20), a02 = TFloat4::All(m02), a22 = TFloat4::All(m22);
  const auto directions = [&](std::size_t k, TFloat4& vx, TFloat4& vz) {
    const TFloat4 x = TFloat4::Load(dirX + k), z = TFloat4::Load(dirZ + k);
    vx = a00 * x + a20 * z;
    vz = a02 * x + a22 * z;
  };
  const TFloat4 zero = TFloat4::All(0.0f), infinity = TFloat4::All(miss);
  const TFloat4 sx = TFloat4::All(static_cast<float>(local.x)), sz = TFloat4::All(static_cast<float>(local.z));

  if (cube) {
    // Slabs in x and z; the y slab holds the whole ray or none of it.
    const auto& box = static_cast<const TSceneCube&>(*this);
    const glm::dvec3 half = glm::abs(glm::dvec3(box.CubeWidth(), box.CubeHeight(), box.CubeDepth())) * 0.5;
    if (std::fabs(local.y) > half.y) return missAll();
    // A direction parallel to a slab (its reciprocal not finite) lies inside the slab or outside.
    const auto slab = [&](TFloat4 s, TFloat4 v, double h, double startAxis, TFloat4& enter, TFloat4& leave) {
      const TFloat4 reciprocal = TFloat4::All(1.0f) / v;
      const TFloat4 hh = TFloat4::All(static_cast<float>(h));
      const TFloat4 a = (zero - hh - s) * reciprocal, b = (hh - s) * reciprocal;
      const TMask4 crossing = Abs(reciprocal) < infinity;
      const TFloat4 outside = std::fabs(startAxis) > h ? zero - infinity : infinity;
      enter = Max(enter, Select(crossing, Min(a, b), zero - infinity));
      leave = Min(leave, Select(crossing, Max(a, b), outside));
    };
    for (std::size_t k = 0; k < count; k += 4) {
      TFloat4 vx, vz;
      directions(k, vx, vz);
      TFloat4 enter = zero - infinity, leave = infinity;
      slab(sx, vx, half.x, local.x, enter, leave);
      slab(sz, vz, half.z, local.z, enter, leave);
      const TMask4 hit = (enter <= leave) & (zero <= leave);
      Select(hit, Select(zero <= enter, enter, leave), infinity).Store(tOut + k);
    }
    return true;
  }

  // Cylinder and sphere: a circle in the horizontal section, |s + t v| = r in x and z.
  double c = 0.0;
  if (kind == TSceneObjectKind::okCylinder) {
    const auto& cylinder = static_cast<const TSceneCylinder&>(*this);
    const double height = cylinder.Height();
    if (!(height > 0.0)) return missAll();
    const double halfHeight = height * 0.5;
    if (!(local.y >= -halfHeight && local.y <= halfHeight)) return missAll();
    const double rb = cylinder.BottomRadius();
    const double radius = rb + (cylinder.TopRadius() - rb) / height * (local.y + halfHeight);
    if (!(radius >= 0.0)) return missAll();
    c = local.x * local.x + local.z * local.z - radius * radius;
  } else {
    const double r = static_cast<const TSceneSphere&>(*this).Radius();
    c = local.x * local.x + local.y * local.y + local.z * local.z - r * r;
  }
  const TFloat4 cc = TFloat4::All(static_cast<float>(c));
  for (std::size_t k = 0; k < count; k += 4) {
    TFloat4 vx, vz;
    directions(k, vx, vz);
    const TFloat4 a = vx * vx + vz * vz;
    const TFloat4 b = sx * vx + sz * vz; // half the linear coefficient
    const TFloat4 disc = b * b - a * cc;
    const TFloat4 root = Sqrt(Max(disc, zero));
    const TFloat4 nearer = (zero - b - root) / a, farther = (zero - b + root) / a;
    const TFloat4 t = Select(zero <= nearer, nearer, farther);
    const TMask4 hit = (zero <= disc) & (zero < a) & (zero <= t);
    Select(hit, t, infinity).Store(tOut + k);
  }
  return true;
}

void TSceneObject::SetCollision(TCollisionManager* manager, TBoundingMode mode, int groupIndex) {
  if (FCollision && FCollision->FManager != manager) {
    if (FCollision->FManager) FCollision->FManager->Unregister(this);
    FCollision->FManager = nullptr;
  }
  if (!manager) {
    FCollision.reset();
    return;
  }
  if (!FCollision) {
    FCollision = std::make_unique<TCollisionBehaviour>();
    FCollision->FOwner = this;
  }
  FCollision->FBoundingMode = mode;
  FCollision->FCacheStamp = 0;
  if (!FCollision->FManager) {
    FCollision->FGroupIndex = groupIndex;
    FCollision->FManager = manager;
    manager->Register(this);
  } else {
    FCollision->SetGroupIndex(groupIndex);
  }
}

// ---------------------------------------------------------------------------------------
// Kinds

void TSceneCube::SetCubeWidth(float width) {
  FWidth = width;
  GeometryChanged();
}

void TSceneCube::SetCubeHeight(float height) {
  FHeight = height;
  GeometryChanged();
}

void TSceneCube::SetCubeDepth(float depth) {
  FDepth = depth;
  GeometryChanged();
}

void TSceneCube::SetCubeSize(float width, float height, float depth) {
  FWidth = width;
  FHeight = height;
  FDepth = depth;
  GeometryChanged();
}

TAABB TSceneCube::GeometryBox() const {
  const glm::vec3 half = glm::abs(glm::vec3(FWidth, FHeight, FDepth)) * 0.5f;
  return {-half, half};
}

bool TSceneCube::LocalRayCast(const glm::dvec3& start, const glm::dvec3& vector, double& t) const {
  // Slabs: the ray is inside the box between the largest entry and the smallest exit.
  const glm::dvec3 half = glm::abs(glm::dvec3(FWidth, FHeight, FDepth)) * 0.5;
  double enter = -std::numeric_limits<double>::infinity();
  double leave = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    if (vector[axis] == 0.0) {
      if (std::fabs(start[axis]) > half[axis]) return false;
      continue;
    }
    const double a = (-half[axis] - start[axis]) / vector[axis];
    const double b = (half[axis] - start[axis]) / vector[axis];
    // The nearer and the farther crossing, then the largest entry and the smallest exit, each
    // chosen without a branch (the direction's sign is as good as random from ray to ray); the
    // selections are those of a swap on a > b, std::max and std::min, NaNs included.
    const double t1 = SelectLess(b, a);    // b < a ? b : a
    const double t2 = SelectGreater(a, b); // a > b ? a : b
    enter = SelectGreater(t1, enter);      // std::max(enter, t1)
    leave = SelectLess(t2, leave);         // std::min(leave, t2)
  }
  if (enter > leave || leave < 0.0) return false;
  t = enter >= 0.0 ? enter : leave;
  return true;
}

void TSceneCylinder::SetTopRadius(float radius) {
  FTopRadius = radius;
  GeometryChanged();
}

void TSceneCylinder::SetBottomRadius(float radius) {
  FBottomRadius = radius;
  GeometryChanged();
}

void TSceneCylinder::SetHeight(float height) {
  FHeight = height;
  GeometryChanged();
}

TAABB TSceneCylinder::GeometryBox() const {
  const float r = std::max(std::fabs(FTopRadius), std::fabs(FBottomRadius));
  const float h = std::fabs(FHeight) * 0.5f;
  return {glm::vec3(-r, -h, -r), glm::vec3(r, h, r)};
}

bool TSceneCylinder::LocalRayCast(const glm::dvec3& s, const glm::dvec3& v, double& t) const {
  const double height = FHeight;
  if (!(height > 0.0)) return false;
  const double half = height * 0.5;
  const double rb = FBottomRadius;
  const double rt = FTopRadius;
  TNearestHit nearest;
  // Mantle: x^2 + z^2 = r(y)^2 with r linear in y, r(-half) = rb, r(half) = rt.
  const double k = (rt - rb) / height;
  const double a0 = rb + k * (s.y + half); // radius at the start's height
  const double a1 = k * v.y;               // its change per unit of t
  const double a = v.x * v.x + v.z * v.z - a1 * a1;
  const double b = 2.0 * (s.x * v.x + s.z * v.z - a0 * a1);
  const double c = s.x * s.x + s.z * s.z - a0 * a0;
  const auto offerMantle = [&](double root) {
    const double y = s.y + root * v.y;
    if (y >= -half && y <= half && a0 + a1 * root >= 0.0) nearest.Offer(root);
  };
  if (a != 0.0) {
    const double disc = b * b - 4.0 * a * c;
    if (disc >= 0.0) {
      const double sq = std::sqrt(disc);
      offerMantle((-b - sq) / (2.0 * a));
      offerMantle((-b + sq) / (2.0 * a));
    }
  } else if (b != 0.0) {
    offerMantle(-c / b);
  }
  // Caps.
  if (v.y != 0.0) {
    for (const double capY : {-half, half}) {
      const double root = (capY - s.y) / v.y;
      const double r = capY < 0.0 ? rb : rt;
      const double x = s.x + root * v.x;
      const double z = s.z + root * v.z;
      if (x * x + z * z <= r * r) nearest.Offer(root);
    }
  }
  if (!nearest.Found()) return false;
  t = nearest.T;
  return true;
}

void TSceneSphere::SetRadius(float radius) {
  FRadius = radius;
  GeometryChanged();
}

TAABB TSceneSphere::GeometryBox() const {
  const float r = std::fabs(FRadius);
  return {glm::vec3(-r), glm::vec3(r)};
}

bool TSceneSphere::LocalRayCast(const glm::dvec3& s, const glm::dvec3& v, double& t) const {
  const double r = FRadius;
  const double a = glm::dot(v, v);
  const double b = glm::dot(s, v);
  const double c = glm::dot(s, s) - r * r;
  const double disc = b * b - a * c;
  if (disc < 0.0) return false;
  const double sq = std::sqrt(disc);
  const double t0 = (-b - sq) / a;
  const double t1 = (-b + sq) / a;
  if (t1 < 0.0) return false;
  t = t0 >= 0.0 ? t0 : t1;
  return true;
}

void TScenePlane::SetWidth(float width) {
  FWidth = width;
  GeometryChanged();
}

void TScenePlane::SetHeight(float height) {
  FHeight = height;
  GeometryChanged();
}

TAABB TScenePlane::GeometryBox() const {
  const float w = std::fabs(FWidth) * 0.5f;
  const float h = std::fabs(FHeight) * 0.5f;
  return {glm::vec3(-w, -h, 0.0f), glm::vec3(w, h, 0.0f)};
}

bool TScenePlane::LocalRayCast(const glm::dvec3& s, const glm::dvec3& v, double& t) const {
  if (v.z == 0.0) return false; // parallel to the plane, also when lying in it
  const double root = -s.z / v.z;
  if (root < 0.0) return false;
  const double x = s.x + root * v.x;
  const double y = s.y + root * v.y;
  if (std::fabs(x) > std::fabs(FWidth) * 0.5 || std::fabs(y) > std::fabs(FHeight) * 0.5) return false;
  t = root;
  return true;
}

void TSceneFrustum::SetBaseWidth(float width) {
  FBaseWidth = width;
  GeometryChanged();
}

void TSceneFrustum::SetBaseDepth(float depth) {
  FBaseDepth = depth;
  GeometryChanged();
}

void TSceneFrustum::SetApexHeight(float height) {
  FApexHeight = height;
  GeometryChanged();
}

void TSceneFrustum::SetHeight(float height) {
  FHeight = height;
  GeometryChanged();
}

TAABB TSceneFrustum::GeometryBox() const {
  const float w = std::fabs(FBaseWidth) * 0.5f;
  const float d = std::fabs(FBaseDepth) * 0.5f;
  return {glm::vec3(-w, std::min(0.0f, FHeight), -d), glm::vec3(w, std::max(0.0f, FHeight), d)};
}

// ---------------------------------------------------------------------------------------
// TSceneCamera

TSceneCamera::~TSceneCamera() { Scene().ForgetCamera(this); }

float TSceneCamera::FieldOfView() const {
  const double focal = std::max(static_cast<double>(FFocalLength), 1e-3);
  return static_cast<float>(2.0 * std::atan(FilmHalfHeight / focal) * (180.0 / 3.14159265358979323846));
}

glm::mat4 TSceneCamera::ViewMatrix() const {
  const glm::vec3 eye = AbsolutePosition();
  glm::vec3 up = glm::normalize(LocalToAbsolute(glm::vec3(0.0f, 1.0f, 0.0f)));
  glm::vec3 forward;
  if (!FTargetObject || !NormaliseInput(FTargetObject->AbsolutePosition() - eye, forward))
    forward = glm::normalize(LocalToAbsolute(glm::vec3(0.0f, 0.0f, 1.0f)));
  glm::vec3 trueUp;
  if (!PerpendicularPart(up, forward, trueUp) &&
      !PerpendicularPart(LocalToAbsolute(glm::vec3(1.0f, 0.0f, 0.0f)), forward, trueUp))
    trueUp = glm::vec3(0.0f, 1.0f, 0.0f);
  const glm::vec3 right = glm::cross(forward, trueUp);
  // Rows of the eye frame: right = x, up = y, backwards = z.
  glm::mat4 view(1.0f);
  for (int i = 0; i < 3; ++i) {
    view[i][0] = right[i];
    view[i][1] = trueUp[i];
    view[i][2] = -forward[i];
  }
  view[3][0] = -glm::dot(right, eye);
  view[3][1] = -glm::dot(trueUp, eye);
  view[3][2] = glm::dot(forward, eye);
  return view;
}

void TSceneCamera::SetOrthographic(float halfWidth, float halfHeight) {
  FOrthoHalfWidth = std::max(halfWidth, 0.0f);
  FOrthoHalfHeight = std::max(halfHeight, 0.0f);
}

glm::mat4 TSceneCamera::ProjectionMatrix(float aspect) const {
  const double farPlane = std::max(static_cast<double>(FDepthOfView), 1.0);
  const double nearPlane = std::max(farPlane * 0.01, 0.1);
  if (Orthographic()) {
    // Whichever extent is tighter for the view's shape decides the scale.
    const float a = aspect > 0.0f ? aspect : 1.0f;
    const float halfHeight = std::max({FOrthoHalfHeight, FOrthoHalfWidth / a, 1e-3f});
    return glm::ortho(-halfHeight * a, halfHeight * a, -halfHeight, halfHeight, static_cast<float>(nearPlane),
                      static_cast<float>(farPlane));
  }
  const double fovy = FieldOfView() * (3.14159265358979323846 / 180.0);
  const double f = 1.0 / std::tan(fovy / 2.0);
  const double a = aspect > 0.0f ? aspect : 1.0;
  glm::mat4 m(0.0f);
  m[0][0] = static_cast<float>(f / a);
  m[1][1] = static_cast<float>(f);
  m[2][2] = static_cast<float>((farPlane + nearPlane) / (nearPlane - farPlane));
  m[2][3] = -1.0f;
  m[3][2] = static_cast<float>(2.0 * farPlane * nearPlane / (nearPlane - farPlane));
  return m;
}

namespace {
// Moves an object so that its absolute position becomes the given point.
void PlaceAbsolute(TSceneObject& object, const glm::vec3& absolute) {
  const TSceneObject* parent = object.Parent();
  object.SetPosition(parent ? parent->AbsolutePointToLocal(absolute) : absolute);
}
} // namespace

void TSceneCamera::MoveAroundTarget(float pitchDelta, float turnDelta) {
  if (!FTargetObject) return;
  const glm::dvec3 target(FTargetObject->AbsolutePosition());
  const glm::dvec3 offset = glm::dvec3(AbsolutePosition()) - target;
  const double distance = glm::length(offset);
  if (!(distance > 0.0)) return;
  const double kDeg = 3.14159265358979323846 / 180.0;
  const double horizontal = std::hypot(offset.x, offset.z);
  double elevation = std::atan2(offset.y, horizontal) / kDeg;
  double azimuth = horizontal > 0.0 ? std::atan2(offset.x, offset.z) / kDeg : 0.0;
  elevation = std::clamp(elevation + pitchDelta, -89.0, 89.0);
  azimuth += turnDelta;
  const double ce = std::cos(elevation * kDeg);
  const glm::dvec3 moved(distance * ce * std::sin(azimuth * kDeg), distance * std::sin(elevation * kDeg),
                         distance * ce * std::cos(azimuth * kDeg));
  PlaceAbsolute(*this, glm::vec3(target + moved));
}

void TSceneCamera::AdjustDistanceToTarget(float factor) {
  if (!FTargetObject || !(factor > 0.0f)) return;
  const glm::vec3 target = FTargetObject->AbsolutePosition();
  PlaceAbsolute(*this, target + (AbsolutePosition() - target) * factor);
}

// ---------------------------------------------------------------------------------------
// TScene

TScene::TScene()
    : FCollisionManager(std::make_unique<TCollisionManager>("CollisionManager")),
      FRoot(std::make_unique<TSceneDummyCube>(TSceneObject::TCreateKey(), *this)) {}

TScene::~TScene() {
  FDestroying = true;
  FRoot.reset();
}

void TScene::Attach(TSceneObject* parent, std::unique_ptr<TSceneObject> object, std::string name) {
  if (!parent) parent = FRoot.get();
  if (&parent->Scene() != this) throw std::logic_error("The parent belongs to another scene");
  object->FName = std::move(name);
  object->FParent = parent;
  if (parent->FWatched) ++FWatchedChanges; // its bounds take the newcomer in
  if (object->Kind() == TSceneObjectKind::okCamera) FCameras.push_back(static_cast<TSceneCamera*>(object.get()));
  parent->FChildren.push_back(std::move(object));
}

void TScene::Delete(TSceneObject* object) {
  if (!object) return;
  if (object == FRoot.get()) throw std::logic_error("The scene root cannot be deleted");
  auto& siblings = object->FParent->FChildren;
  // From the end: objects are mostly deleted newest first, so a long list empties in linear time.
  const auto it = std::find_if(siblings.rbegin(), siblings.rend(),
                               [object](const auto& child) { return child.get() == object; });
  std::unique_ptr<TSceneObject> doomed = std::move(*it);
  siblings.erase(std::next(it).base());
}

void TScene::ForgetObject(TSceneObject* object) {
  if (FDestroying) return;
  for (TSceneCamera* camera : FCameras)
    if (camera->TargetObject() == object) camera->SetTargetObject(nullptr);
}

void TScene::ForgetCamera(TSceneCamera* camera) {
  if (!FDestroying) std::erase(FCameras, camera);
}

namespace {
TSceneObject* FindIn(TSceneObject& object, std::string_view name) {
  if (object.Name() == name) return &object;
  for (int i = 0; i < object.Count(); ++i)
    if (TSceneObject* found = FindIn(*object.Child(i), name)) return found;
  return nullptr;
}
} // namespace

TSceneObject* TScene::FindObject(std::string_view name) const {
  if (name.empty()) return nullptr;
  return FindIn(*FRoot, name);
}

void TScene::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
}

} // namespace zelka
