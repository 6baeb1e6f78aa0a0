// Draws the core's scene with OpenGL 3.3 core: every shown object by kind (cube, cylinder,
// sphere, plane, frustum, marker wire cube), lit by the scene's lights with a global ambient
// term; translucent objects last, back to front. Reads the scene, never changes it.
#pragma once

#include <QOpenGLFunctions_3_3_Core>
#include <QString>

#include <glm/glm.hpp>

#include <map>
#include <tuple>
#include <vector>

namespace zelka {

class TScene;
class TSceneObject;
class TSceneCamera;

struct TRenderOptions {
  glm::vec3 Background{0.0f, 0.0f, 0.0f};
  glm::vec3 Ambient{0.5f, 0.5f, 0.5f}; // global ambient light of the view
  bool FlatShading = false;
};

class TSceneRenderer : protected QOpenGLFunctions_3_3_Core {
public:
  TSceneRenderer() = default;
  ~TSceneRenderer();
  TSceneRenderer(const TSceneRenderer&) = delete;
  TSceneRenderer& operator=(const TSceneRenderer&) = delete;

  // Needs the OpenGL context current. False with ErrorText() when the context cannot run the
  // renderer (version too old, shaders refused).
  bool Initialize();
  bool Initialized() const { return FInitialized; }
  const QString& ErrorText() const { return FError; }
  // Frees every GL resource; the context must be current. Safe to call twice.
  void Release();

  // Clears the bound framebuffer and draws the scene through the camera. A null camera draws
  // nothing but the background.
  void Render(const TScene& scene, const TSceneCamera* camera, int width, int height, const TRenderOptions& options);

  // Number of objects drawn by the last Render (tests, statistics).
  int DrawnCount() const { return FDrawnCount; }

private:
  struct TMesh {
    GLuint Vao = 0;
    GLuint Vbo = 0;
    GLsizei Count = 0;
    GLenum Mode = 0x0004; // GL_TRIANGLES
  };
  struct TVertex {
    glm::vec3 Position;
    glm::vec3 Normal;
  };
  struct TDrawItem {
    const TSceneObject* Object;
    const TMesh* Mesh;
    glm::mat4 Model;
    float Depth; // distance to the eye, for translucent sorting
  };

  TMesh Upload(const std::vector<TVertex>& vertices, GLenum mode);
  void Free(TMesh& mesh);
  const TMesh& CylinderMesh(float top, float bottom, float height, int stacks);
  const TMesh& FrustumMesh(float width, float depth, float apex, float height);
  void Collect(const TSceneObject& object, const glm::vec3& eye);
  void Draw(const TDrawItem& item);
  void DrawLines(const TMesh& mesh, const glm::mat4& model, const glm::vec4& colour);
  GLuint BuildProgram();

  bool FInitialized = false;
  bool FFunctionsReady = false;
  QString FError;
  GLuint FProgram = 0;
  // Uniform locations.
  GLint FuModel = -1, FuViewProj = -1, FuNormalMat = -1, FuAmbient = -1, FuDiffuse = -1, FuSceneAmbient = -1,
        FuLightCount = -1, FuLightPos = -1, FuLightColour = -1, FuFlat = -1, FuUnlit = -1, FuEye = -1;

  TMesh FCube, FSphere, FPlane, FWireCube, FAxis;
  std::map<std::tuple<float, float, float, int>, TMesh> FCylinders;
  std::map<std::tuple<float, float, float, float>, TMesh> FFrustums;

  std::vector<TDrawItem> FOpaque, FTranslucent;
  std::vector<const TSceneObject*> FMarkers, FAxes;
  int FDrawnCount = 0;
};

} // namespace zelka
