/*
 * Checks how a simulator object is tied to a scene object, from construction to destruction.
 * Create takes the given scene object or asks the factory for one, sets the tag if it is still
 * free, and calls Initialize last. TProbe notes what it sees in the factory and in Initialize, so
 * the tests can tell which steps ran and in what order. The fixture gives a test its own scene
 * with one cube; the wrappers are locals of the test body, so they are destroyed before that
 * scene.
 */
#include "zelka/core/SimulatorObjects.h"

#include "zelka/core/Scene.h"
#include "zelka/core/SimErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace zelka;

namespace {

// Records what the construction steps had done when Initialize ran.
class TProbe : public TSimulatorObject {
public:
  explicit TProbe(TConstructToken token, bool makeOwn = false) : TSimulatorObject(token), FMakeOwn(makeOwn) {}

  void Initialize() override {
    InitializeSawName = Name();
    InitializeSawTag = GLObject().TagObject();
  }
  TSceneObject* DoCreateGLObject(TScene& scene) override {
    ++FactoryCalls;
    // Without makeOwn the base factory is used, which makes nothing here; ConstructionErrors
    // relies on that to get the nil error.
    return FMakeOwn ? scene.Add<TSceneCube>(nullptr, "GLOwnBody") : TSimulatorObject::DoCreateGLObject(scene);
  }
  std::string GetTypeName() const override { return "probe"; }

  std::string InitializeSawName;
  TSimulatorObject* InitializeSawTag = nullptr;
  int FactoryCalls = 0;

private:
  bool FMakeOwn;
};

class SimulatorObjectsTest : public ::testing::Test {
protected:
  TScene Scene;
  // Built from Scene, so it must stay declared after it.
  TSceneCube* Body = Scene.Add<TSceneCube>(nullptr, "GLRobot");
};

TEST_F(SimulatorObjectsTest, BindsAnExistingSceneObjectAndRunsTheStepsInOrder) {
  auto probe = TSimulatorObject::Create<TProbe>(&Scene, Body);
  EXPECT_EQ(&probe->GLObject(), Body);
  EXPECT_EQ(&probe->Scene(), &Scene);
  EXPECT_FALSE(probe->OwnsGLObject());
  EXPECT_EQ(probe->FactoryCalls, 0);
  EXPECT_EQ(Body->TagObject(), probe.get());
  // Tag and name are in place before Initialize, the last step.
  EXPECT_EQ(probe->InitializeSawName, "Robot");
  EXPECT_EQ(probe->InitializeSawTag, probe.get());
}

TEST_F(SimulatorObjectsTest, KeepsATagThatIsAlreadySet) {
  auto first = TSimulatorObject::Create<TProbe>(&Scene, Body);
  // Binds to the same cube but must leave the tag with the first wrapper.
  auto second = TSimulatorObject::Create<TProbe>(&Scene, Body);
  EXPECT_EQ(Body->TagObject(), first.get());
}

TEST_F(SimulatorObjectsTest, ConstructionErrors) {
  try {
    TSimulatorObject::Create<TProbe>(nullptr, Body);
    FAIL() << "no error for a missing scene";
  } catch (const ESimulation& e) {
    EXPECT_STREQ(e.what(), "Nil parameter not allowed for Scene in SimulatorObject.Create call");
  }
  EXPECT_EQ(Body->TagObject(), nullptr); // nothing was bound

  try {
    TSimulatorObject::Create<TProbe>(&Scene, nullptr);
    FAIL() << "no error for a factory that makes nothing";
  } catch (const ESimulation& e) {
    EXPECT_STREQ(e.what(), "DoCreateGLObject returned nil");
  }
}

TEST_F(SimulatorObjectsTest, DestructionRemovesOnlyAnOwnedSceneObject) {
  // A null scene object sends Create to the factory, and what the factory makes belongs to the
  // wrapper: it goes when the wrapper goes. An object passed in, as further down, stays in the
  // scene.
  auto own = TSimulatorObject::Create<TProbe>(&Scene, nullptr, true);
  EXPECT_TRUE(own->OwnsGLObject());
  EXPECT_EQ(own->Name(), "OwnBody");
  ASSERT_NE(Scene.FindObject("GLOwnBody"), nullptr);
  own.reset();
  EXPECT_EQ(Scene.FindObject("GLOwnBody"), nullptr);

  auto bound = TSimulatorObject::Create<TProbe>(&Scene, Body);
  bound.reset();
  EXPECT_EQ(Scene.FindObject("GLRobot"), Body);
  // The scene object no longer points at the dead wrapper; the next wrapper becomes its tag.
  EXPECT_EQ(Body->TagObject(), nullptr);
  auto next = TSimulatorObject::Create<TProbe>(&Scene, Body);
  EXPECT_EQ(Body->TagObject(), next.get());
}

TEST(SimulatorObjectNames, DropALeadingGLInAnyCase) {
  const struct {
    const char* glName;
    const char* name;
  } cases[] = {{"GLRobot", "Robot"}, {"glOpponent", "Opponent"}, {"gLSphere03", "Sphere03"}, {"Box_01", "Box_01"},
               {"G", "G"},           {"GL", ""},               {"", ""},                   {"AGLx", "AGLx"}};
  // Only the first two characters count: "GL" alone leaves an empty name, "G" is too short to
  // match, and the GL inside "AGLx" is kept.
  for (const auto& c : cases) EXPECT_EQ(TSimulatorObject::ObjectNameFromGLName(c.glName), c.name) << c.glName;
}

TEST_F(SimulatorObjectsTest, PositionAndAnglesReachTheSceneObject) {
  auto probe = TSimulatorObject::Create<TProbe>(&Scene, Body);
  const auto near = [](const glm::vec3& a, const glm::vec3& b) {
    return glm::all(glm::lessThan(glm::abs(a - b), glm::vec3(1e-5f)));
  };
  // Set through the simulator object, they move and turn the scene object's frame: a point 10
  // ahead of it lands 10 further along scene x, then, turned by 90 degrees, 10 towards -z.
  probe->SetPosition({1.5f, -2.0f, 7.25f});
  EXPECT_TRUE(near(Body->LocalPointToAbsolute({10.0f, 0.0f, 0.0f}), {11.5f, -2.0f, 7.25f}));
  probe->SetTurnAngle(90.0f);
  // The turn is about the object's own position: x falls back to 1.5 and the 10 units come off z,
  // 7.25 - 10 = -2.75.
  EXPECT_TRUE(near(Body->LocalPointToAbsolute({10.0f, 0.0f, 0.0f}), {1.5f, -2.0f, -2.75f}));
  // Pitched by 90 degrees about the turned side axis, then rolled about the direction.
  probe->SetPitchAngle(90.0f);
  EXPECT_TRUE(near(Body->Up(), {1.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(near(Body->Direction(), {0.0f, -1.0f, 0.0f}));
  probe->SetRollAngle(90.0f);
  EXPECT_TRUE(near(Body->Direction(), {0.0f, -1.0f, 0.0f}));
  // A roll about the direction leaves the direction alone, so only the up vector can show that it
  // happened.
  EXPECT_FALSE(near(Body->Up(), {1.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(near(Body->AbsolutePosition(), {1.5f, -2.0f, 7.25f}));
}

TEST_F(SimulatorObjectsTest, UpdateGuardClosesTheBracketWhenAnErrorPasses) {
  auto probe = TSimulatorObject::Create<TProbe>(&Scene, Body);
  try {
    // The throw unwinds this block, so both destructors run, inner first, before the handler is
    // entered. The check after the handler relies on that.
    TSimulatorObject::TUpdateGuard outer(*probe);
    TSimulatorObject::TUpdateGuard inner(*probe);
    EXPECT_TRUE(Body->Updating());
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(Body->Updating());
}

} // namespace
