// The scene services: a small scene graph of named objects with parent/child transforms,
// visibility, materials for the renderer, bounds, exact ray casts and a collision manager.
// It is the single truth about the world: the simulation moves its objects, the sensors cast
// rays into it, the collision manager tests it and the desktop program only reads and draws it.
//
// Frames: right-handed, Y up. An object's local Z axis runs along its direction vector, its
// local Y axis along its up vector and its local X axis ("side") along up x direction.
//
// Angles: every object keeps a base frame (set through its direction and up vectors) and three
// angles in degrees. Its rotation is the base frame turned about the base up axis (turn), then
// about the resulting side axis (pitch), then about the resulting direction (roll), all
// right-handed. The angles read back exactly what was last written, and writing an angle
// recomputes the rotation from the base frame, so writing the same value back restores the
// pose bit for bit (the sensors' sweep relies on it). Writing the direction or the up vector
// keeps the three angle values and re-bases the frame so that the vector written is the one
// seen. With pitch and roll at zero a new turn angle is a rotation about the object's current
// up axis by the difference of the angles, as in a classic incremental scene graph.
#pragma once

#include <glm/glm.hpp>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelka {

class TSimulatorObject;
class TScene;
class TSceneObject;
class TCollisionManager;
class TStaticIndex;

using TColor = glm::vec4; // red, green, blue, alpha in 0 .. 1

// Axis-aligned box. Empty when Min exceeds Max on any axis (the default).
struct TAABB {
  glm::vec3 Min{1.0f, 1.0f, 1.0f};
  glm::vec3 Max{-1.0f, -1.0f, -1.0f};

  static TAABB FromMinMax(const glm::vec3& min, const glm::vec3& max) { return {min, max}; }
  bool IsEmpty() const { return Min.x > Max.x || Min.y > Max.y || Min.z > Max.z; }
  void Include(const glm::vec3& point);
  void Include(const TAABB& box) {
    if (box.IsEmpty()) return;
    if (IsEmpty()) {
      *this = box;
      return;
    }
    Min = glm::min(Min, box.Min);
    Max = glm::max(Max, box.Max);
  }
  // Overlap test; boxes that only touch intersect. An empty box meets nothing.
  // Every comparison is made and they are joined without branches: the answer of a test per box
  // pair is as good as random, which a branch per comparison pays for in mispredictions. With
  // SSE the three axes are compared at once.
  bool Intersects(const TAABB& other) const {
#if defined(__SSE__)
    // Lanes 0..2 of MinOf/MaxOf are the box's x, y, z.
    const __m128 minA = MinOf(*this), maxA = MaxOf(*this), minB = MinOf(other), maxB = MaxOf(other);
    const __m128 all = _mm_and_ps(_mm_and_ps(_mm_cmpngt_ps(minA, maxA), _mm_cmpngt_ps(minB, maxB)),
                                  _mm_and_ps(_mm_cmple_ps(minA, maxB), _mm_cmple_ps(minB, maxA)));
    return (_mm_movemask_ps(all) & 7) == 7;
#else
    const bool whole = !(Min.x > Max.x) & !(Min.y > Max.y) & !(Min.z > Max.z) & !(other.Min.x > other.Max.x) &
                       !(other.Min.y > other.Max.y) & !(other.Min.z > other.Max.z);
    return whole & (Min.x <= other.Max.x) & (other.Min.x <= Max.x) & (Min.y <= other.Max.y) &
           (other.Min.y <= Max.y) & (Min.z <= other.Max.z) & (other.Min.z <= Max.z);
#endif
  }
  // The axis-aligned box around this box's eight corners mapped by the matrix.
  TAABB Transformed(const glm::mat4& matrix) const;
  glm::vec3 Center() const { return (Min + Max) * 0.5f; }
  glm::vec3 Size() const { return Max - Min; }

private:
#if defined(__SSE__)
  // Built from the six floats one by one: a box is often tested right after it was written, and a
  // wide load across the stores that wrote it would wait for them to reach the cache.
  static __m128 MinOf(const TAABB& box) { return _mm_setr_ps(box.Min.x, box.Min.y, box.Min.z, 0.0f); }
  static __m128 MaxOf(const TAABB& box) { return _mm_setr_ps(box.Max.x, box.Max.y, box.Max.z, 0.0f); }
#endif
};

// A box as two lanes of four floats, (x, y, z, 0) of its minimum and of its maximum, tested for
// overlap with two wide loads: for boxes kept in arrays and read long after they were written
// (a wide load right after the stores that wrote it would wait for them). The same answers as
// TAABB::Intersects.
struct alignas(16) TBoxLanes {
  float Min[4]{1.0f, 1.0f, 1.0f, 0.0f};
  float Max[4]{-1.0f, -1.0f, -1.0f, 0.0f};

  static TBoxLanes Of(const TAABB& box) {
    return {{box.Min.x, box.Min.y, box.Min.z, 0.0f}, {box.Max.x, box.Max.y, box.Max.z, 0.0f}};
  }
  bool Intersects(const TBoxLanes& other) const {
#if defined(__SSE__)
    const __m128 minA = _mm_load_ps(Min), maxA = _mm_load_ps(Max), minB = _mm_load_ps(other.Min),
                 maxB = _mm_load_ps(other.Max);
    const __m128 all = _mm_and_ps(_mm_and_ps(_mm_cmpngt_ps(minA, maxA), _mm_cmpngt_ps(minB, maxB)),
                                  _mm_and_ps(_mm_cmple_ps(minA, maxB), _mm_cmple_ps(minB, maxA)));
    return (_mm_movemask_ps(all) & 7) == 7;
#else
    const auto box = [](const TBoxLanes& b) {
      return TAABB::FromMinMax({b.Min[0], b.Min[1], b.Min[2]}, {b.Max[0], b.Max[1], b.Max[2]});
    };
    return box(*this).Intersects(box(other));
#endif
  }
};

enum class TSceneObjectKind : std::uint8_t {
  okDummyCube, // also the scene's root
  okCube,
  okCylinder,
  okSphere,
  okPlane,
  okFrustum,
  okCamera,
  okLight,
  okScreenText
};

// How a registered object is tested: its oriented box, or the ellipsoid inscribed in that box.
enum class TBoundingMode : std::uint8_t { bmCube, bmEllipsoid };

enum class TBlendingMode : std::uint8_t { bmOpaque, bmTransparency };

// Front material read by the renderer. Transparency is the diffuse alpha with bmTransparency.
struct TSceneMaterial {
  TColor Ambient{0.2f, 0.2f, 0.2f, 1.0f};
  TColor Diffuse{0.8f, 0.8f, 0.8f, 1.0f};
  TBlendingMode Blending = TBlendingMode::bmOpaque;
  bool BothFaces = false; // draw back faces too (the table plane)
};

// Collision registration of one object: its bounding mode, its group and its manager.
// Pairs whose groups are equal and both non-zero are never tested.
class TCollisionBehaviour {
public:
  TCollisionManager* Manager() const { return FManager; }
  TBoundingMode BoundingMode() const { return FBoundingMode; }
  void SetBoundingMode(TBoundingMode mode);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int group);

private:
  friend class TSceneObject;
  friend class TCollisionManager;
  TSceneObject* FOwner = nullptr;
  TCollisionManager* FManager = nullptr;
  TBoundingMode FBoundingMode = TBoundingMode::bmCube;
  int FGroupIndex = 0;
  // Absolute shape cached by the manager, valid while the object's absolute stamp is unchanged.
  std::uint64_t FCacheStamp = 0;
  TAABB FAbsBox;
  glm::vec3 FCenter{0.0f};
  glm::vec3 FAxes[3]{}; // box axes scaled to the half extents
  bool FHasVolume = false;
};

// Base of every scene object. Objects are created by TScene::Add, owned by their parent and
// destroyed with it (or by TScene::Delete).
class TSceneObject {
public:
  // Only the scene can make this key, so objects are made through TScene::Add.
  class TCreateKey {
    friend class TScene;
    TCreateKey() = default;
  };
  TSceneObject(TCreateKey, TScene& scene);
  virtual ~TSceneObject();
  TSceneObject(const TSceneObject&) = delete;
  TSceneObject& operator=(const TSceneObject&) = delete;

  virtual TSceneObjectKind Kind() const = 0;

  TScene& Scene() const { return *FScene; }
  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

  // Back-pointer to the simulated object bound to this one; empty by default, never owned.
  TSimulatorObject* TagObject() const { return FTagObject; }
  void SetTagObject(TSimulatorObject* tag) { FTagObject = tag; }

  // --- Hierarchy ---
  TSceneObject* Parent() const { return FParent; }
  int Count() const { return static_cast<int>(FChildren.size()); }
  TSceneObject* Child(int index) const { return FChildren.at(static_cast<std::size_t>(index)).get(); }
  int IndexOfChild(const TSceneObject* child) const; // -1 when not a child
  // Becomes the last child of newParent (the root when null), keeping its local position,
  // orientation and scale. Moving an object under itself or under one of its descendants,
  // or moving the root, raises std::logic_error.
  void MoveTo(TSceneObject* newParent);
  bool IsAncestorOf(const TSceneObject* other) const;

  // Nestable update brackets; Updating() is true while any is open. The renderer may skip
  // drawing objects that are mid-update.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }

  // --- Transform (local to the parent) ---
  const glm::vec3& Position() const { return FPosition; }
  void SetPosition(const glm::vec3& position);
  void SetPosition(float x, float y, float z) { SetPosition(glm::vec3(x, y, z)); }
  void SetX(float x);
  void SetY(float y);
  void SetZ(float z);

  // Unit vectors of the current local frame, in the parent's frame.
  glm::vec3 Direction() const { return FRotation[2]; }
  glm::vec3 Up() const { return FRotation[1]; }
  glm::vec3 Side() const { return FRotation[0]; } // up x direction
  // Sets the direction (normalised) and re-derives up so both stay perpendicular. A zero vector
  // is ignored. When the new direction is parallel to the current up, the new up becomes the
  // current side axis.
  void SetDirection(const glm::vec3& direction);
  // Sets up (normalised) and re-derives the direction so both stay perpendicular. A zero vector
  // is ignored. When the new up is parallel to the current direction, the new direction becomes
  // the current side axis (so up (0, 0, 1) on a fresh object gives direction (1, 0, 0)).
  void SetUp(const glm::vec3& up);
  // Sets direction and up together; up is made perpendicular to the direction.
  void SetOrientation(const glm::vec3& direction, const glm::vec3& up);

  const glm::vec3& Scale() const { return FScale; }
  void SetScale(const glm::vec3& scale);

  // Degrees; see the file comment for how they compose with the base frame.
  float PitchAngle() const { return FPitchAngle; }
  float RollAngle() const { return FRollAngle; }
  float TurnAngle() const { return FTurnAngle; }
  void SetPitchAngle(float degrees);
  void SetRollAngle(float degrees);
  void SetTurnAngle(float degrees);

  // Translation x rotation x scale, mapping this object's frame into its parent's.
  const glm::mat4& LocalMatrix() const;
  // Parent's absolute matrix x local matrix; cached and recomputed only after a change of this
  // object or of an ancestor.
  const glm::mat4& AbsoluteMatrix() const {
    ValidateAbsolute();
    return FAbsMatrix;
  }
  const glm::mat4& InvAbsoluteMatrix() const;
  glm::vec3 AbsolutePosition() const { return glm::vec3(AbsoluteMatrix()[3]); }
  // A vector of this object's frame (for instance (1, 0, 0), the side axis) in scene
  // coordinates; scaled by the absolute scales, not normalised.
  glm::vec3 LocalToAbsolute(const glm::vec3& localVector) const;
  glm::vec3 AbsoluteToLocal(const glm::vec3& absoluteVector) const;
  glm::vec3 LocalPointToAbsolute(const glm::vec3& localPoint) const;
  glm::vec3 AbsolutePointToLocal(const glm::vec3& absolutePoint) const;
  // Changes whenever the absolute matrix or the geometry changed; never 0 once read.
  std::uint64_t AbsoluteStamp() const { return ValidateAbsolute(); }
  // Counts the changes of the local frame (position, orientation, scale): with the parent's
  // absolute stamp it tells whether the absolute matrix changed, without computing it.
  std::uint64_t LocalChanges() const { return FLocalChanges; }

  // --- Appearance ---
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible) {
    if (FWatched && visible != FVisible) NoteWatchedChange();
    FVisible = visible;
  }
  // Visible and every ancestor visible: what the renderer draws and the collision manager tests.
  bool IsShown() const;
  TSceneMaterial& Material() { return FMaterial; }
  const TSceneMaterial& Material() const { return FMaterial; }
  bool ShowAxes() const { return FShowAxes; }
  void SetShowAxes(bool show) { FShowAxes = show; }

  // --- Bounds ---
  // Box of this object's own geometry in its own frame (before its own scale, which the
  // absolute matrix applies); empty for objects without geometry.
  virtual TAABB GeometryBox() const { return {}; }
  // Own geometry plus every descendant's box mapped by their local matrices (their scales and
  // offsets included), in this object's own frame.
  TAABB BoundingBox() const;
  // BoundingBox() mapped by a matrix (typically AbsoluteMatrix()) into an axis-aligned box.
  TAABB BoundingBox(const glm::mat4& matrix) const { return BoundingBox().Transformed(matrix); }
  // BoundingBox(AbsoluteMatrix()). For an object without children the box is kept until the
  // object changes (the absolute stamp moves); with children it is computed at every call, as
  // a child's change does not move its parent's stamp.
  TAABB AbsoluteBoundingBox() const {
    if (FChildren.empty() && FAbsBoundsStamp == AbsoluteStamp()) return FAbsBounds;
    return RefreshAbsoluteBounds();
  }

  // --- Ray cast ---
  // Whether the half-line from rayStart along rayVector (scene coordinates, any non-zero
  // length) meets this object's own geometry (children excluded); on a hit, hitPoint gets the
  // nearest point at or in front of the start, or the exit point when the start is inside.
  // Objects without geometry never hit.
  bool RayCastIntersect(const glm::vec3& rayStart, const glm::vec3& rayVector,
                        glm::vec3* hitPoint = nullptr) const;
  // A ray start taken into this object's frame once, for casting several rays from one point
  // (a sensor's fan): valid while the object does not move. Casts from it give exactly the
  // results of the cast above (a single cast is faster without it).
  struct TRayStart {
    glm::dvec3 Columns[3]{}; // the first three columns of the object's inverse absolute matrix
    glm::dvec3 ZeroTerm{0.0}; // its last column times a direction's w = 0 (signed zeros, NaNs)
    glm::dvec3 Start{0.0};   // the start in scene coordinates
    glm::dvec3 Local{0.0};   // the start in the object's frame
    double LocalSum = 0.0;   // Local.x + Local.y + Local.z, the first terms of the finite test
  };
  TRayStart PrepareRayCast(const glm::vec3& rayStart) const;
  bool RayCastIntersect(const TRayStart& start, const glm::vec3& rayVector, glm::vec3* hitPoint = nullptr) const;
  // A fan of horizontal rays (directions (dirX[k], 0, dirZ[k]), count a multiple of 4) cast from
  // one start in one go, four rays at a time in single precision: a sensor's fan on a flat table.
  // tOut[k] is the ray parameter of ray k's hit, found as RayCastIntersect finds it (the nearest
  // point at or in front of the start, the exit when the start is inside), or infinity for a
  // miss; the last bits may differ from the double-precision cast. Returns false, writing
  // nothing, when this object needs the general cast: a frame that tilts the rays out of its
  // horizontal plane, a plane, a frame that is not finite.
  bool FlatRayCast(const glm::vec3& start, const float* dirX, const float* dirZ, std::size_t count,
                   float* tOut) const;

  // --- Change watching ---
  // From now on every change of this object's absolute matrix, geometry or visibility, and its
  // deletion, moves the scene's WatchedChanges(): an index over objects that rarely change
  // learns that it is stale without visiting them.
  void WatchChanges() { FWatched = true; }

  // --- Collision ---
  // Registers this object with a manager (replacing any previous registration); null manager
  // removes the registration.
  void SetCollision(TCollisionManager* manager, TBoundingMode mode, int groupIndex);
  void RemoveCollision() { SetCollision(nullptr, TBoundingMode::bmCube, 0); }
  // The registration, or null when the object has no collision behaviour.
  TCollisionBehaviour* Collision() const { return FCollision.get(); }

protected:
  // Geometry setters of the kinds call this so cached absolute data is refreshed.
  void GeometryChanged() { InvalidateAbsolute(); }
  // Ray cast in this object's own frame (geometry units): t >= 0 along start + t * vector.
  virtual bool LocalRayCast(const glm::dvec3& start, const glm::dvec3& vector, double& t) const;

private:
  friend class TScene;
  void InvalidateLocal();
  // Marks this object and its descendants stale (a stale object's descendants are all stale),
  // so that validating an unchanged object costs no walk up its ancestors.
  void InvalidateAbsolute();
  void NoteWatchedChange();
  void UpdateRotation();
  void RebaseTo(const glm::mat3& frame);
  // The absolute stamp, the matrix recomputed first when stale. Inline: the matrices and
  // stamps of unchanged objects are asked for many times per step.
  std::uint64_t ValidateAbsolute() const { return !FAbsDirty && FAbsStamp != 0 ? FAbsStamp : RecomputeAbsolute(); }
  std::uint64_t RecomputeAbsolute() const;
  TAABB RefreshAbsoluteBounds() const;

  TScene* FScene;
  TSceneObject* FParent = nullptr;
  std::vector<std::unique_ptr<TSceneObject>> FChildren;
  std::string FName;
  TSimulatorObject* FTagObject = nullptr;
  int FUpdateCount = 0;

  glm::vec3 FPosition{0.0f};
  glm::vec3 FScale{1.0f};
  glm::mat3 FBase{1.0f};     // frame set through the direction and up vectors
  glm::mat3 FRotation{1.0f}; // base frame with the three angles applied
  float FPitchAngle = 0.0f;
  float FRollAngle = 0.0f;
  float FTurnAngle = 0.0f;

  mutable glm::mat4 FLocalMatrix{1.0f};
  mutable bool FLocalDirty = true;
  std::uint64_t FLocalChanges = 0;
  mutable glm::mat4 FAbsMatrix{1.0f};
  mutable glm::mat4 FInvAbsMatrix{1.0f};
  mutable bool FAbsDirty = true;
  mutable bool FInvDirty = true;
  mutable std::uint64_t FAbsStamp = 0;
  mutable TAABB FAbsBounds;                 // AbsoluteBoundingBox() of a childless object
  mutable std::uint64_t FAbsBoundsStamp = 0; // the absolute stamp FAbsBounds was made at

  bool FVisible = true;
  bool FShowAxes = false;
  bool FWatched = false;
  TSceneMaterial FMaterial;
  std::unique_ptr<TCollisionBehaviour> FCollision;
};

// A node without geometry of its own: a container, or a marker drawn as a wire cube.
class TSceneDummyCube : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okDummyCube; }
  float CubeSize() const { return FCubeSize; }
  void SetCubeSize(float size) { FCubeSize = size; }
  const TColor& EdgeColor() const { return FEdgeColor; }
  void SetEdgeColor(const TColor& color) { FEdgeColor = color; }
  // Whether the renderer draws the wire cube while running (otherwise it is a pure container).
  bool VisibleAtRunTime() const { return FVisibleAtRunTime; }
  void SetVisibleAtRunTime(bool visible) { FVisibleAtRunTime = visible; }

private:
  float FCubeSize = 1.0f;
  TColor FEdgeColor{1.0f, 1.0f, 1.0f, 1.0f};
  bool FVisibleAtRunTime = false;
};

// Box centred on its origin: width along local X, height along Y, depth along Z.
class TSceneCube : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okCube; }
  float CubeWidth() const { return FWidth; }
  float CubeHeight() const { return FHeight; }
  float CubeDepth() const { return FDepth; }
  void SetCubeWidth(float width);
  void SetCubeHeight(float height);
  void SetCubeDepth(float depth);
  void SetCubeSize(float width, float height, float depth);
  TAABB GeometryBox() const override;

protected:
  bool LocalRayCast(const glm::dvec3& start, const glm::dvec3& vector, double& t) const override;

private:
  float FWidth = 1.0f;
  float FHeight = 1.0f;
  float FDepth = 1.0f;
};

// Cylinder (or cone frustum) centred on its origin, axis along local Y, closed by two caps:
// bottom radius at y = -height/2, top radius at y = +height/2.
class TSceneCylinder : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okCylinder; }
  float TopRadius() const { return FTopRadius; }
  float BottomRadius() const { return FBottomRadius; }
  float Height() const { return FHeight; }
  int Stacks() const { return FStacks; } // drawing subdivisions only
  void SetTopRadius(float radius);
  void SetBottomRadius(float radius);
  void SetHeight(float height);
  void SetStacks(int stacks) { FStacks = stacks; }
  TAABB GeometryBox() const override;

protected:
  bool LocalRayCast(const glm::dvec3& start, const glm::dvec3& vector, double& t) const override;

private:
  float FTopRadius = 0.5f;
  float FBottomRadius = 0.5f;
  float FHeight = 1.0f;
  int FStacks = 1;
};

// Sphere centred on its origin; with a non-uniform scale an ellipsoid.
class TSceneSphere : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okSphere; }
  float Radius() const { return FRadius; }
  void SetRadius(float radius);
  TAABB GeometryBox() const override;

protected:
  bool LocalRayCast(const glm::dvec3& start, const glm::dvec3& vector, double& t) const override;

private:
  float FRadius = 0.5f;
};

// Rectangle in the local XY plane centred on the origin (normal along the direction):
// width along X, height along Y. Both faces are hit by rays.
class TScenePlane : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okPlane; }
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  void SetWidth(float width);
  void SetHeight(float height);
  TAABB GeometryBox() const override;

protected:
  bool LocalRayCast(const glm::dvec3& start, const glm::dvec3& vector, double& t) const override;

private:
  float FWidth = 1.0f;
  float FHeight = 1.0f;
};

// Truncated pyramid standing on its base: the base rectangle (width along X, depth along Z)
// at y = 0, the sides converging to an apex at y = ApexHeight, cut at y = Height.
// Drawn only; rays pass through it.
class TSceneFrustum : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okFrustum; }
  float BaseWidth() const { return FBaseWidth; }
  float BaseDepth() const { return FBaseDepth; }
  float ApexHeight() const { return FApexHeight; }
  float Height() const { return FHeight; }
  void SetBaseWidth(float width);
  void SetBaseDepth(float depth);
  void SetApexHeight(float height);
  void SetHeight(float height);
  // Base rectangle from y = 0 up to Height.
  TAABB GeometryBox() const override;

private:
  float FBaseWidth = 1.0f;
  float FBaseDepth = 1.0f;
  float FApexHeight = 1.0f;
  float FHeight = 1.0f;
};

// A viewpoint. With a target object it looks at the target's absolute position; without one
// it looks along its own direction with its up vector.
class TSceneCamera : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  ~TSceneCamera() override;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okCamera; }
  float FocalLength() const { return FFocalLength; }
  void SetFocalLength(float focal) { FFocalLength = focal; }
  float DepthOfView() const { return FDepthOfView; }
  void SetDepthOfView(float depth) { FDepthOfView = depth; }
  TSceneObject* TargetObject() const { return FTargetObject; }
  // Not owned; cleared automatically when the target is deleted from the scene.
  void SetTargetObject(TSceneObject* target) { FTargetObject = target; }

  // Vertical field of view in degrees: an image 2 x FilmHalfHeight high at the focal length.
  // Focal 50 gives 90 degrees, so that the fixed camera, 245 units from the table's centre and
  // only 50 beyond its near edge, shows the whole table; focal 30 (a robot's camera) gives
  // about 118 degrees, the floor ahead of the robot.
  static constexpr double FilmHalfHeight = 50.0;
  float FieldOfView() const;
  // World-to-eye matrix (right-handed, looking down -Z of the eye frame).
  glm::mat4 ViewMatrix() const;
  // Perspective projection for the given width/height ratio, near plane 1% of the depth of
  // view (at least 0.1), far plane the depth of view. An orthographic camera projects in
  // parallel instead, showing at least its half extents around its line of sight.
  glm::mat4 ProjectionMatrix(float aspect) const;
  // Half width and half height (scene units) an orthographic camera shows at least; 0, 0 makes
  // the camera a perspective one again.
  void SetOrthographic(float halfWidth, float halfHeight);
  bool Orthographic() const { return FOrthoHalfHeight > 0.0f || FOrthoHalfWidth > 0.0f; }
  float OrthoHalfWidth() const { return FOrthoHalfWidth; }
  float OrthoHalfHeight() const { return FOrthoHalfHeight; }
  // Orbits around the target keeping the distance: pitch moves up or down (stopping short of
  // the vertical), turn moves about the scene's vertical axis. Without a target: nothing.
  void MoveAroundTarget(float pitchDelta, float turnDelta);
  // Multiplies the distance to the target by factor (> 0). Without a target: nothing.
  void AdjustDistanceToTarget(float factor);

private:
  float FFocalLength = 50.0f;
  float FDepthOfView = 100.0f;
  float FOrthoHalfWidth = 0.0f;
  float FOrthoHalfHeight = 0.0f;
  TSceneObject* FTargetObject = nullptr;
};

// A positional light source.
class TSceneLight : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okLight; }
  const TColor& Diffuse() const { return FDiffuse; }
  void SetDiffuse(const TColor& color) { FDiffuse = color; }
  bool Shining() const { return FShining; }
  void SetShining(bool shining) { FShining = shining; }

private:
  TColor FDiffuse{1.0f, 1.0f, 1.0f, 1.0f};
  bool FShining = true;
};

enum class TTextAlignment : std::uint8_t { taLeftJustify, taCenter, taRightJustify };

// Head-up text drawn over the view. Position().x and .y are pixels from the view's top-left
// corner; the alignment says which side of the text sits at x; the text's top sits at y.
// Lines are separated by CR LF.
class TSceneText : public TSceneObject {
public:
  using TSceneObject::TSceneObject;
  TSceneObjectKind Kind() const override { return TSceneObjectKind::okScreenText; }
  const std::string& Text() const { return FText; }
  void SetText(std::string text) { FText = std::move(text); }
  TTextAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TTextAlignment alignment) { FAlignment = alignment; }
  const TColor& ModulateColor() const { return FColor; }
  void SetModulateColor(const TColor& color) { FColor = color; }

private:
  std::string FText;
  TTextAlignment FAlignment = TTextAlignment::taLeftJustify;
  TColor FColor{1.0f, 1.0f, 1.0f, 1.0f};
};

// Tests every pair of its registered, shown objects once per call and reports the pairs that
// touch. Owned by the scene.
class TCollisionManager {
public:
  explicit TCollisionManager(std::string name);
  ~TCollisionManager();
  TCollisionManager(const TCollisionManager&) = delete;
  TCollisionManager& operator=(const TCollisionManager&) = delete;

  const std::string& Name() const { return FName; }
  // Number of registered objects and the i-th of them (registration order).
  int Count() const;
  TSceneObject* Item(int index) const;

  // Tests every pair of registered objects that are shown (visible with all ancestors), except
  // pairs whose groups are equal and both non-zero: first their absolute axis-aligned boxes,
  // then exactly by their bounding modes. Each touching pair is reported once, as it is found,
  // to OnCollision. The handler may move, hide, register or delete objects: each later pair is
  // tested on the current state, and deleted objects are skipped. Exceptions from the handler
  // end the check and propagate. No allocation once the registration list has settled.
  void CheckCollisions();

  std::function<void(TCollisionManager* sender, TSceneObject* a, TSceneObject* b)> OnCollision;

  // Whether two objects with collision volumes, both shown, meet as CheckCollisions would find
  // them (groups aside). Touching counts as meeting.
  static bool Overlap(const TSceneObject& a, const TSceneObject& b);

private:
  friend class TSceneObject;
  friend class TCollisionBehaviour;
  void Register(TSceneObject* object);
  void Unregister(TSceneObject* object);
  void Compact();
  // Brings the object's cached absolute volume up to date; false when it has none.
  static bool RefreshShape(const TSceneObject& object, TCollisionBehaviour& behaviour) {
    const std::uint64_t stamp = object.AbsoluteStamp();
    if (behaviour.FCacheStamp == stamp) return behaviour.FHasVolume;
    return RecomputeShape(object, behaviour, stamp);
  }
  static bool RecomputeShape(const TSceneObject& object, TCollisionBehaviour& behaviour, std::uint64_t stamp);
  static bool Collide(const TSceneObject& a, const TSceneObject& b);
  // Shown with an up-to-date volume: ready to be the first object of pairs.
  static bool Ready(const TSceneObject& object) {
    return object.IsShown() && RefreshShape(object, *object.Collision());
  }

  std::string FName;
  void GroupChanged(const TSceneObject* object, int group);

  // Registered objects with a copy of their group, so the pair loop skips same-group pairs
  // without leaving this array. Null objects are holes left while a check is running.
  // RunEnd is the index just past the run of neighbouring entries of this entry's group that
  // starts here: the pair loop jumps over a whole run of its own group at once (the walls and
  // obstacles are registered side by side and never tested against each other).
  struct TEntry {
    TSceneObject* Object;
    int Group;
    std::size_t RunEnd = 0;
  };
  // Recomputes every RunEnd; needed whenever entries or their groups change (RunsChanged).
  void UpdateRuns();
  void RunsChanged();
  std::vector<TEntry> FObjects;
  // Among many objects, the partners of an object are looked up in a grid of the volumes of
  // the objects without children (walls and obstacles, which rarely move); the others
  // (robots) are tried in any case. Rebuilt after a change of the list or of a watched object.
  static constexpr std::size_t MinIndexedObjects = 16;
  bool RefreshIndex();
  // The pairs of entry i with the entries from `from` on, one by one, as they come in the list.
  void TestPartners(std::size_t i, std::size_t from);
  std::uint64_t FListVersion = 0, FIndexedVersion = 0;
  std::unique_ptr<TStaticIndex> FIndex;
  bool FRunsStale = false;
  std::uint64_t FChecks = 0; // checks begun, nested ones included (a handler may start one)
  int FCheckDepth = 0;
  bool FHasHoles = false;
};

// The scene: a root object, its tree and the collision manager.
class TScene {
public:
  TScene();
  ~TScene();
  TScene(const TScene&) = delete;
  TScene& operator=(const TScene&) = delete;

  // The root, a dummy container at the origin; never deleted.
  TSceneDummyCube& Root() { return *FRoot; }
  const TSceneDummyCube& Root() const { return *FRoot; }

  // Creates an object of kind T as the last child of parent (the root when null).
  template <class T>
  T* Add(TSceneObject* parent, std::string name) {
    auto object = std::make_unique<T>(TSceneObject::TCreateKey(), *this);
    T* result = object.get();
    Attach(parent, std::move(object), std::move(name));
    return result;
  }
  // Destroys an object with all its descendants (their collision registrations and camera
  // targets pointing at them are dropped). Null is ignored; deleting the root raises
  // std::logic_error.
  void Delete(TSceneObject* object);

  // The first object in depth-first order (root first) with exactly this name, or null.
  TSceneObject* FindObject(std::string_view name) const;

  // The scene's collision manager, named "CollisionManager".
  TCollisionManager& CollisionManager() { return *FCollisionManager; }

  // Nestable update brackets around a frame's sub-steps; Updating() while any is open.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }

  // Changes of the objects that watch them (TSceneObject::WatchChanges) so far.
  std::uint64_t WatchedChanges() const { return FWatchedChanges; }

private:
  friend class TSceneObject;
  friend class TSceneCamera;
  void Attach(TSceneObject* parent, std::unique_ptr<TSceneObject> object, std::string name);
  void ForgetObject(TSceneObject* object); // drops references to an object about to die
  void ForgetCamera(TSceneCamera* camera);
  std::uint64_t NextStamp() { return ++FStamp; }

  std::uint64_t FStamp = 0;
  std::uint64_t FWatchedChanges = 0;
  int FUpdateCount = 0;
  bool FDestroying = false;
  std::unique_ptr<TCollisionManager> FCollisionManager;
  std::vector<TSceneCamera*> FCameras; // to clear targets of deleted objects
  std::unique_ptr<TSceneDummyCube> FRoot;
};

} // namespace zelka
