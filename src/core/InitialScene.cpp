// The initial scene shared by the desktop program, the headless runner and the tests.
#include "InitialScene.h"

namespace zelka {

namespace {

TSceneCube* AddCube(TScene& scene, TSceneObject* parent, const char* name, glm::vec3 size, glm::vec3 position) {
  auto* cube = scene.Add<TSceneCube>(parent, name);
  cube->SetCubeSize(size.x, size.y, size.z);
  cube->SetPosition(position);
  return cube;
}

// The two eye spheres at the front of a robot body.
void AddEyes(TScene& scene, TSceneObject* body, const char* right, const char* left) {
  // With a body of 40, x = 20 puts each eye's centre on the front face, so half the sphere sticks
  // out. Its top, 15 + 5 = 20, is level with the body's top.
  for (const auto& [name, z] : {std::pair{right, 10.0f}, std::pair{left, -10.0f}}) {
    auto* eye = scene.Add<TSceneSphere>(body, name);
    eye->SetRadius(5.0f);
    eye->SetPosition(20.0f, 15.0f, z);
  }
}

void AddWalls(TScene& scene, TSceneObject* plane) {
  struct TWall {
    const char* Name;
    glm::vec3 Size; // width (table x) x height x depth (table y)
    glm::vec3 Position;
  };
  // Positions are in the plane's frame, as the walls are its children. x = 105 and y = 150 are
  // half of 210 and 300, so each wall is centred on an edge and reaches 1.4 inwards; z = 4 is half
  // the height, which stands the wall on the surface.
  const TWall walls[] = {
      {"GLNorthWall", {210.0f, 8.0f, 2.8f}, {0.0f, 150.0f, 4.0f}},
      {"GLSouthWall", {210.0f, 8.0f, 2.8f}, {0.0f, -150.0f, 4.0f}},
      {"GLEastWall", {2.8f, 8.0f, 300.0f}, {105.0f, 0.0f, 4.0f}},
      {"GLWestWall", {2.8f, 8.0f, 300.0f}, {-105.0f, 0.0f, 4.0f}},
  };
  for (const TWall& w : walls) {
    auto* wall = AddCube(scene, plane, w.Name, w.Size, w.Position);
    // In the table frame: depth along table y, height along table z.
    wall->SetOrientation(glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    wall->SetCollision(&scene.CollisionManager(), TBoundingMode::bmCube, 1);
  }
}

TSceneText* AddScreenText(TScene& scene, const char* name, glm::vec2 position, TTextAlignment alignment,
                          TColor colour) {
  auto* text = scene.Add<TSceneText>(nullptr, name);
  text->SetPosition(position.x, position.y, 0.0f);
  text->SetAlignment(alignment);
  text->SetModulateColor(colour);
  return text;
}

} // namespace

TInitialScene BuildInitialScene() {
  TInitialScene initial;
  initial.Scene = std::make_unique<TScene>();
  // The scene lives on the heap, so this reference still names the same object when the result
  // that owns it is returned or moved.
  TScene& s = *initial.Scene;
  TCollisionManager* manager = &s.CollisionManager();

  auto* gcs = initial.GCS = s.Add<TSceneDummyCube>(nullptr, "GCS");

  // y = 20 is half the cube's height, so its lowest face lies at y = 0, the height of GCS.
  auto* robot = initial.Robot = AddCube(s, gcs, "GLRobot", {40.0f, 40.0f, 40.0f}, {0.0f, 20.0f, 0.0f});
  robot->Material().Ambient = {1.0f, 0.302f, 1.0f, 1.0f};
  robot->Material().Diffuse = {0.541f, 0.176f, 0.588f, 1.0f};
  robot->SetCollision(manager, TBoundingMode::bmCube, 0);
  AddEyes(s, robot, "GLRightEye", "GLLeftEye");

  // Its top is at -100 + 20 = -80, well below the robot. Although hidden, it is registered for
  // collisions just as the robot is, in a group of its own.
  auto* opponent = initial.Opponent = AddCube(s, gcs, "GLOpponent", {40.0f, 40.0f, 40.0f}, {0.0f, -100.0f, 0.0f});
  opponent->SetVisible(false);
  opponent->Material().Ambient = {0.247f, 0.443f, 0.784f, 1.0f};
  opponent->Material().Diffuse = {0.141f, 0.263f, 0.937f, 1.0f};
  opponent->SetCollision(manager, TBoundingMode::bmCube, 2);
  AddEyes(s, opponent, "GLSphere1", "GLSphere2");

  auto* plane = initial.GroundPlane = s.Add<TScenePlane>(gcs, "GLGroundPlane");
  plane->SetWidth(210.0f);
  plane->SetHeight(300.0f);
  // This turns the plane's z to world up and its y to world -z, leaving x alone: the north wall at
  // (0, 150, 4) comes to lie at (0, 4, -150).
  plane->SetOrientation(glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 0.0f, -1.0f));
  plane->Material().Ambient = {0.0f, 0.0f, 0.0f, 1.0f};
  plane->Material().Diffuse = {1.0f, 1.0f, 0.039f, 1.0f};
  plane->Material().BothFaces = true;
  AddWalls(s, plane);

  std::size_t lightIndex = 0;
  for (const auto& [name, x] : {std::pair{"GLLightSource1", 500.0f}, std::pair{"GLLightSource2", -500.0f}}) {
    auto* light = initial.Lights[lightIndex++] = s.Add<TSceneLight>(gcs, name);
    // The position goes in first because the direction is derived from it: (500, 500, 500) gives
    // (-500, -500, -500).
    light->SetPosition(x, 500.0f, 500.0f);
    light->SetDirection(-light->Position()); // aimed at the origin
  }

  auto* camera1 = initial.Camera1 = s.Add<TSceneCamera>(nullptr, "GLCamera1");
  camera1->SetPosition(100.0f, 100.0f, 200.0f);
  camera1->SetTargetObject(robot);
  camera1->SetFocalLength(50.0f);
  camera1->SetDepthOfView(1000.0f);

  auto* camera2 = initial.Camera2 = s.Add<TSceneCamera>(nullptr, "GLCamera2");
  camera2->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
  camera2->SetFocalLength(50.0f);
  camera2->SetDepthOfView(1000.0f);

  const TColor cyan{0.0f, 1.0f, 1.0f, 1.0f};
  initial.HUDText = AddScreenText(s, "GLHUDText", {10.0f, 10.0f}, TTextAlignment::taLeftJustify, cyan);
  initial.HUDClock = AddScreenText(s, "GLHUDClock", {10.0f, 10.0f}, TTextAlignment::taRightJustify, cyan);
  auto* timeMult = initial.HUDTimeMult =
      AddScreenText(s, "GLHUDTimeMult", {10.0f, 10.0f}, TTextAlignment::taCenter, {1.0f, 0.0f, 0.0f, 1.0f});
  timeMult->SetText("time x 1");
  timeMult->SetVisible(false);
  return initial;
}

// Moves the scene out of the temporary result; the typed pointers are dropped, so callers find the
// objects by name.
std::unique_ptr<TScene> CreateInitialScene() { return BuildInitialScene().Scene; }

} // namespace zelka
