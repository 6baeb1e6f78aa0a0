#include "SimulatorObjects.h"

#include "Scene.h"
#include "SimErrors.h"

#include <cctype>

namespace zelka {

void TSimulatorObject::Construct(TScene* scene, TSceneObject* glObject) {
  if (!scene) throw Error<ESimulation>(msg::NilParameter, "Scene", "SimulatorObject.Create");
  FScene = scene;
  if (glObject) {
    FGLObject = glObject;
  } else {
    TSceneObject* created = DoCreateGLObject(*scene);
    if (!created) throw Error<ESimulation>(msg::CreateGLObjectNil);
    FGLObject = created;
    FOwnsGLObject = true;
  }
  // The collision handler finds the simulated object of a scene object through its tag.
  if (!FGLObject->TagObject()) FGLObject->SetTagObject(this);
  FName = ObjectNameFromGLName(FGLObject->Name());
  Initialize();
}

TSimulatorObject::~TSimulatorObject() {
  if (!FGLObject) return;
  if (FOwnsGLObject) {
    FScene->Delete(FGLObject);
    return;
  }
  // A scene object that outlives us must not keep pointing at us: a later wrapper of the same
  // scene object (the walls are wrapped again at every load) then becomes its tag.
  if (FGLObject->TagObject() == this) FGLObject->SetTagObject(nullptr);
}

std::string TSimulatorObject::ObjectNameFromGLName(std::string_view glName) {
  if (glName.size() >= 2 && std::toupper(static_cast<unsigned char>(glName[0])) == 'G' &&
      std::toupper(static_cast<unsigned char>(glName[1])) == 'L')
    glName.remove_prefix(2);
  return std::string(glName);
}

TSceneObject* TSimulatorObject::DoCreateGLObject(TScene&) { return nullptr; }

void TSimulatorObject::SetPosition(const glm::vec3& position) {
  FPosition = position;
  if (FGLObject) FGLObject->SetPosition(position);
}

void TSimulatorObject::SetPitchAngle(float degrees) {
  FPitchAngle = degrees;
  FGLObject->SetPitchAngle(degrees);
}

void TSimulatorObject::SetRollAngle(float degrees) {
  FRollAngle = degrees;
  FGLObject->SetRollAngle(degrees);
}

void TSimulatorObject::SetTurnAngle(float degrees) {
  FTurnAngle = degrees;
  FGLObject->SetTurnAngle(degrees);
}

void TSimulatorObject::LoadFromDefinition(const TDefinitionFile&) {}

void TSimulatorObject::BeginUpdate() { FGLObject->BeginUpdate(); }

void TSimulatorObject::EndUpdate() { FGLObject->EndUpdate(); }

} // namespace zelka
