// Base of every simulated object that has a body in the 3D scene: robots, sensors, walls and
// obstacles. Each instance is bound to exactly one scene object for its whole life; the scene
// object carries geometry, pose, visibility and collision registration.
//
// Frames: the ground plane's frame is the table frame (x east, y north, z up). Obstacles and
// walls are children of the plane and placed in table coordinates; robots are children of the
// container "GCS", where table (x, y) is scene (x, h/2, -y).
#pragma once

#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelka {

class TScene;
class TSceneObject;
class TDefinitionFile;

class TSimulatorObject {
protected:
  // Only this class and its descendants can name the token, so simulator objects are made
  // through Create (which runs the construction steps) and never half-built.
  struct TConstructToken {
    explicit TConstructToken() = default;
  };

public:
  explicit TSimulatorObject(TConstructToken) {}
  TSimulatorObject(const TSimulatorObject&) = delete;
  TSimulatorObject& operator=(const TSimulatorObject&) = delete;
  // Destroys the scene object when this object made it; otherwise leaves it in the scene and
  // clears its tag when the tag still names this object.
  virtual ~TSimulatorObject();

  // Makes a T and binds it to `glObject`, or, when that is null, to the scene object that
  // T::DoCreateGLObject makes (then owned). Steps, in order: check the scene, bind, set the
  // scene object's tag when it is empty, derive the name, Initialize. Extra arguments go to
  // T's constructor after the token.
  //   Throws ESimulation "Nil parameter not allowed for Scene in SimulatorObject.Create call" when
  //   scene is null, "DoCreateGLObject returned nil" when the factory makes nothing.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(TScene* scene, TSceneObject* glObject, Args&&... args) {
    auto object = std::make_unique<T>(TConstructToken{}, std::forward<Args>(args)...);
    object->Construct(scene, glObject);
    return object;
  }

  // Naming rule: drops a leading "GL" (any case) from a scene object's name.
  static std::string ObjectNameFromGLName(std::string_view glName);

  // --- virtual operations, in slot order ---

  // Last construction step, for subclasses to create their own members. Base: nothing.
  virtual void Initialize() {}
  // Makes the object's own scene object; base makes none (nullptr).
  virtual TSceneObject* DoCreateGLObject(TScene& scene);
  // Stores the position and writes the same three values to the scene object.
  virtual void SetPosition(const glm::vec3& position);
  // True when a contact with this object is not a crash.
  virtual bool IsHarmless() const { return false; }
  // Kind word: "box", "cylinder", "sphere", "robot", "opponent".
  virtual std::string GetTypeName() const = 0;
  virtual void SetPitchAngle(float degrees);
  virtual void SetRollAngle(float degrees);
  // Rotation about the scene object's up axis.
  virtual void SetTurnAngle(float degrees);
  // Base reads nothing.
  virtual void LoadFromDefinition(const TDefinitionFile& file);

  // --- properties ---
  const glm::vec3& Position() const { return FPosition; }
  TScene& Scene() const { return *FScene; }
  const std::string& Name() const { return FName; }
  bool OwnsGLObject() const { return FOwnsGLObject; }
  float PitchAngle() const { return FPitchAngle; }
  float RollAngle() const { return FRollAngle; }
  float TurnAngle() const { return FTurnAngle; }
  TSceneObject& GLObject() const { return *FGLObject; }

  // Batches several geometry changes of the scene object; pair every BeginUpdate with an
  // EndUpdate (TUpdateGuard does so also when an exception passes).
  void BeginUpdate();
  void EndUpdate();

  class TUpdateGuard {
  public:
    explicit TUpdateGuard(TSimulatorObject& object) : FObject(object) { FObject.BeginUpdate(); }
    ~TUpdateGuard() { FObject.EndUpdate(); }
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;

  private:
    TSimulatorObject& FObject;
  };

protected:
  // The construction steps; Create calls it once, right after the constructor.
  void Construct(TScene* scene, TSceneObject* glObject);
  // Objects whose scene object gets its final name after construction re-derive their name.
  void SetName(std::string name) { FName = std::move(name); }

private:
  glm::vec3 FPosition{0.0f, 0.0f, 0.0f};
  TScene* FScene = nullptr;
  std::string FName;
  bool FOwnsGLObject = false;
  float FPitchAngle = 0.0f;
  float FRollAngle = 0.0f;
  float FTurnAngle = 0.0f;
  TSceneObject* FGLObject = nullptr;
};

} // namespace zelka
