/*
 * Draws a scene tree with OpenGL 3.3. Initialize builds the shader program and the fixed unit
 * meshes; after that each Render walks the tree through Collect, which sorts visible objects into
 * opaque, translucent, marker and axis lists, then gathers the lights and draws the lists in an
 * order that makes blending work. Cylinder and frustum meshes are made when first met and kept by
 * their dimensions until Release. Initialize, Render and Release all need the renderer's context
 * to be current, and the destructor frees no GL objects itself. A failed Initialize returns false
 * and leaves the reason in FError.
 */
#include "SceneRenderer.h"

#include "zelka/core/Scene.h"

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <QOpenGLContext>

#include <algorithm>
#include <cmath>

namespace zelka {

namespace {

// Must equal the size of the uLightPos and uLightColour arrays in the fragment shader, which
// spells out its 4 separately.
constexpr int MaxLights = 4;
constexpr float Pi = 3.14159265358979323846f;

// The #version line has to come first in the source, hence no line break after the opening
// bracket. Locations 0 and 1 match the attributes set in Upload. The normal is passed on at
// whatever length it has, since the fragment shader normalizes it.
const char* const VertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
uniform mat4 uModel;
uniform mat4 uViewProj;
uniform mat3 uNormalMat;
out vec3 vWorld;
out vec3 vNormal;
void main() {
  vec4 world = uModel * vec4(aPosition, 1.0);
  vWorld = world.xyz;
  vNormal = uNormalMat * aNormal;
  gl_Position = uViewProj * world;
}
)";

// Fixed-function style lighting: material ambient x global ambient, plus material diffuse x
// each light's colour x cos(angle). Faces are lit from whichever side the eye sees.
const char* const FragmentShader = R"(#version 330 core
in vec3 vWorld;
in vec3 vNormal;
uniform vec4 uAmbient;
uniform vec4 uDiffuse;
uniform vec3 uSceneAmbient;
uniform int uLightCount;
uniform vec3 uLightPos[4];
uniform vec3 uLightColour[4];
uniform bool uFlat;
uniform bool uUnlit;
uniform vec3 uEye;
out vec4 fragColour;
void main() {
  if (uUnlit) { fragColour = uDiffuse; return; }
  vec3 n = uFlat ? cross(dFdx(vWorld), dFdy(vWorld)) : vNormal;
  float len = length(n);
  n = len > 0.0 ? n / len : vec3(0.0, 1.0, 0.0);
  if (dot(n, uEye - vWorld) < 0.0) n = -n;
  vec3 colour = uAmbient.rgb * uSceneAmbient;
  for (int i = 0; i < uLightCount; ++i) {
    vec3 l = normalize(uLightPos[i] - vWorld);
    colour += uDiffuse.rgb * uLightColour[i] * max(dot(n, l), 0.0);
  }
  fragColour = vec4(min(colour, vec3(1.0)), uDiffuse.a);
}
)";

using TVertices = std::vector<std::pair<glm::vec3, glm::vec3>>;

// Gives all three corners the face normal, taken from their winding: (0,0,0), (1,0,0), (0,1,0)
// yields (0,0,1). A triangle without area gets an upward normal, as dividing by its zero length
// would give NaN.
void AddTriangle(TVertices& out, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
  glm::vec3 n = glm::cross(b - a, c - a);
  const float len = glm::length(n);
  n = len > 0.0f ? n / len : glm::vec3(0.0f, 1.0f, 0.0f);
  out.push_back({a, n});
  out.push_back({b, n});
  out.push_back({c, n});
}

// The corners must run around the edge in order, because the quad is split along the diagonal from
// a to c. It adds six vertices.
void AddQuad(TVertices& out, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d) {
  AddTriangle(out, a, b, c);
  AddTriangle(out, a, c, d);
}

// Edge length 1, centred on the origin, so Collect can scale it straight to an object's size. The
// corners of each face run counter-clockwise seen from outside, which makes the computed normals
// point outwards.
TVertices UnitCube() {
  TVertices v;
  const float h = 0.5f;
  const glm::vec3 p[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                          {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
  AddQuad(v, p[4], p[5], p[6], p[7]); // +z
  AddQuad(v, p[1], p[0], p[3], p[2]); // -z
  AddQuad(v, p[5], p[1], p[2], p[6]); // +x
  AddQuad(v, p[0], p[4], p[7], p[3]); // -x
  AddQuad(v, p[3], p[7], p[6], p[2]); // +y
  AddQuad(v, p[0], p[1], p[5], p[4]); // -y
  return v;
}

// On a sphere of radius 1 around the origin a point is also its own normal, so each pair holds the
// same vector twice and the surface shades smoothly. The result has 32 * 16 * 6 = 3072 vertices.
TVertices UnitSphere() {
  TVertices v;
  const int slices = 32, stacks = 16;
  auto at = [&](int i, int j) {
    const float theta = 2.0f * Pi * static_cast<float>(i) / slices;
    // Runs from -90 degrees at j = 0, the bottom pole, to +90 degrees at j = stacks. At the poles
    // one triangle of each patch shrinks to nothing.
    const float phi = Pi * static_cast<float>(j) / stacks - Pi / 2.0f;
    const glm::vec3 n(std::cos(phi) * std::cos(theta), std::sin(phi), std::cos(phi) * std::sin(theta));
    return std::pair{n, n};
  };
  for (int j = 0; j < stacks; ++j)
    for (int i = 0; i < slices; ++i) {
      const auto a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      for (const auto& q : {a, d, c, a, c, b}) v.push_back(q);
    }
  return v;
}

// The axis is Y and the middle of the height lies at the origin, so y runs from -height / 2 to
// height / 2. A radius of 0 at one end makes a cone. The stack count is held to 1 to 64, which
// bounds the mesh size.
TVertices Cylinder(float top, float bottom, float height, int stacks) {
  TVertices v;
  const int slices = 32;
  stacks = std::clamp(stacks, 1, 64);
  const float y0 = -height / 2.0f;
  // The Y part of the side normal, relative to a horizontal part of 1. With bottom 2, top 1 and
  // height 2 it is 0.5: the side falls back by 1 over a rise of 2, and (1, 0.5) is perpendicular
  // to (-1, 2). A zero height takes 0 to avoid the division.
  const float slope = height > 0.0f ? (bottom - top) / height : 0.0f;
  auto ring = [&](int i, int k) {
    const float theta = 2.0f * Pi * static_cast<float>(i) / slices;
    const float f = static_cast<float>(k) / stacks;
    // k = 0 gives the bottom radius and k = stacks the top one.
    const float r = bottom + (top - bottom) * f;
    const glm::vec3 p(r * std::cos(theta), y0 + height * f, r * std::sin(theta));
    const glm::vec3 n = glm::normalize(glm::vec3(std::cos(theta), slope, std::sin(theta)));
    return std::pair{p, n};
  };
  for (int k = 0; k < stacks; ++k)
    for (int i = 0; i < slices; ++i) {
      const auto a = ring(i, k), b = ring(i + 1, k), c = ring(i + 1, k + 1), d = ring(i, k + 1);
      for (const auto& q : {a, d, c, a, c, b}) v.push_back(q);
    }
  // Caps.
  for (int i = 0; i < slices; ++i) {
    const float t0 = 2.0f * Pi * static_cast<float>(i) / slices;
    const float t1 = 2.0f * Pi * static_cast<float>(i + 1) / slices;
    // Each cap is a fan around its centre. It has vertices of its own with a straight up or down
    // normal, so the rim stays a sharp edge instead of blending into the side.
    for (const auto& [y, r, ny] : {std::tuple{y0, bottom, -1.0f}, std::tuple{-y0, top, 1.0f}}) {
      // The pointed end of a cone has no disc.
      if (r <= 0.0f) continue;
      const glm::vec3 n(0.0f, ny, 0.0f);
      v.push_back({{0.0f, y, 0.0f}, n});
      v.push_back({{r * std::cos(t0), y, r * std::sin(t0)}, n});
      v.push_back({{r * std::cos(t1), y, r * std::sin(t1)}, n});
    }
  }
  return v;
}

// The base lies at y = 0, unlike the cylinder, which is centred. Example: width 4, apex 10 and
// height 5 give cut 0.5, so the top face sits at y 5 and is 2 wide. A height at or beyond the apex
// ends in a point at the apex; an apex of 0 or less gives a pyramid whose point is at height.
TVertices Frustum(float width, float depth, float apex, float height) {
  TVertices v;
  const float w = width / 2.0f, d = depth / 2.0f;
  // The sides run from the base towards the apex; cut at Height (a pyramid when it reaches it).
  const float cut = apex > 0.0f ? std::clamp(height / apex, 0.0f, 1.0f) : 1.0f;
  // The size of the top rectangle relative to the base; at 0 its four corners fall together.
  const float k = 1.0f - cut;
  const float top = apex > 0.0f ? std::min(height, apex) : height;
  const glm::vec3 b[4] = {{-w, 0, -d}, {w, 0, -d}, {w, 0, d}, {-w, 0, d}};
  const glm::vec3 t[4] = {{-w * k, top, -d * k}, {w * k, top, -d * k}, {w * k, top, d * k}, {-w * k, top, d * k}};
  AddQuad(v, b[0], b[1], b[2], b[3]);
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    // With no top rectangle a side is a single triangle, since the second half of the quad would
    // have no area.
    if (k > 0.0f)
      AddQuad(v, b[i], b[j], t[j], t[i]);
    else
      AddTriangle(v, b[i], b[j], t[i]);
  }
  if (k > 0.0f) AddQuad(v, t[0], t[1], t[2], t[3]);
  return v;
}

// Lies in the XY plane facing +Z, so an object's width scales X and its height scales Y.
TVertices UnitPlane() {
  TVertices v;
  AddQuad(v, {-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f});
  return v;
}

// Twelve edges as separate point pairs for GL_LINES, 24 vertices in all. The normal only fills the
// shared vertex format: lines are drawn unlit.
TVertices UnitWireCube() {
  TVertices v;
  const float h = 0.5f;
  const glm::vec3 n(0.0f, 1.0f, 0.0f);
  const glm::vec3 p[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                          {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
  const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : edges) {
    v.push_back({p[e[0]], n});
    v.push_back({p[e[1]], n});
  }
  return v;
}

} // namespace

TSceneRenderer::~TSceneRenderer() {
  // GL objects need their context: the owner calls Release() while it is current.
}

// Returns 0 on failure with the driver's message in FError, having deleted the objects made up to
// that point.
GLuint TSceneRenderer::BuildProgram() {
  auto compile = [&](GLenum type, const char* source) -> GLuint {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[1024] = {};
      // The buffer starts as zeros and its last byte is not offered to the driver, so the text
      // stays terminated.
      glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
      FError = QStringLiteral("shader refused: %1").arg(QString::fromLatin1(log).trimmed());
      glDeleteShader(shader);
      return 0;
    }
    return shader;
  };
  const GLuint vs = compile(GL_VERTEX_SHADER, VertexShader);
  if (!vs) return 0;
  const GLuint fs = compile(GL_FRAGMENT_SHADER, FragmentShader);
  if (!fs) {
    // The vertex shader is not attached to a program yet, so it has to be deleted here.
    glDeleteShader(vs);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Deleting an attached shader only marks it; GL frees it together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
    FError = QStringLiteral("shader program refused: %1").arg(QString::fromLatin1(log).trimmed());
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// Further calls after a success return at once. After a failure, or after Release, a call goes
// through all the steps again.
bool TSceneRenderer::Initialize() {
  if (FInitialized) return true;
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (!context) {
    FError = QStringLiteral("no current OpenGL context");
    return false;
  }
  const QSurfaceFormat format = context->format();
  // The pairs compare major first, then minor: 3.2 is refused, 3.3 and 4.0 pass.
  if (format.version() < qMakePair(3, 3)) {
    FError = QStringLiteral("OpenGL %1.%2 found, 3.3 needed").arg(format.majorVersion()).arg(format.minorVersion());
    return false;
  }
  if (!initializeOpenGLFunctions()) {
    FError = QStringLiteral("OpenGL 3.3 core functions unavailable");
    return false;
  }
  // Set before the program is built, because Release uses it to tell whether GL functions may be
  // called, even when the build then fails.
  FFunctionsReady = true;
  FProgram = BuildProgram();
  if (!FProgram) return false;

  // Locations belong to this one linked program, so they are fetched again whenever Initialize
  // builds a new one.
  FuModel = glGetUniformLocation(FProgram, "uModel");
  FuViewProj = glGetUniformLocation(FProgram, "uViewProj");
  FuNormalMat = glGetUniformLocation(FProgram, "uNormalMat");
  FuAmbient = glGetUniformLocation(FProgram, "uAmbient");
  FuDiffuse = glGetUniformLocation(FProgram, "uDiffuse");
  FuSceneAmbient = glGetUniformLocation(FProgram, "uSceneAmbient");
  FuLightCount = glGetUniformLocation(FProgram, "uLightCount");
  FuLightPos = glGetUniformLocation(FProgram, "uLightPos");
  FuLightColour = glGetUniformLocation(FProgram, "uLightColour");
  FuFlat = glGetUniformLocation(FProgram, "uFlat");
  FuUnlit = glGetUniformLocation(FProgram, "uUnlit");
  FuEye = glGetUniformLocation(FProgram, "uEye");

  auto upload = [&](const TVertices& v, GLenum mode) {
    std::vector<TVertex> vertices;
    vertices.reserve(v.size());
    for (const auto& [p, n] : v) vertices.push_back({p, n});
    return Upload(vertices, mode);
  };
  FCube = upload(UnitCube(), GL_TRIANGLES);
  FSphere = upload(UnitSphere(), GL_TRIANGLES);
  FPlane = upload(UnitPlane(), GL_TRIANGLES);
  FWireCube = upload(UnitWireCube(), GL_LINES);
  // One unit line along +X; Render rotates it to get the Y and Z axes.
  FAxis = upload({{{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}}, GL_LINES);
  FInitialized = true;
  return true;
}

// The vertex array object records the buffer and the attribute layout, so drawing needs only to
// bind Vao and use Mode and Count. Position is attribute 0 and normal attribute 1, interleaved as
// in TVertex.
TSceneRenderer::TMesh TSceneRenderer::Upload(const std::vector<TVertex>& vertices, GLenum mode) {
  TMesh mesh;
  mesh.Mode = mode;
  mesh.Count = static_cast<GLsizei>(vertices.size());
  glGenVertexArrays(1, &mesh.Vao);
  glGenBuffers(1, &mesh.Vbo);
  glBindVertexArray(mesh.Vao);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.Vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(TVertex)), vertices.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(TVertex),
                        reinterpret_cast<const void*>(offsetof(TVertex, Normal)));
  // Unbinding keeps later attribute calls from changing this mesh's layout.
  glBindVertexArray(0);
  return mesh;
}

// Handles of 0 are skipped and the mesh is reset afterwards, so freeing it twice does nothing the
// second time.
void TSceneRenderer::Free(TMesh& mesh) {
  if (mesh.Vbo) glDeleteBuffers(1, &mesh.Vbo);
  if (mesh.Vao) glDeleteVertexArrays(1, &mesh.Vao);
  mesh = {};
}

// Call it with the context current. When the GL functions were not resolved there is nothing to
// free. Clearing FInitialized makes Render do nothing until Initialize has run again.
void TSceneRenderer::Release() {
  if (!FFunctionsReady) return;
  for (TMesh* mesh : {&FCube, &FSphere, &FPlane, &FWireCube, &FAxis}) Free(*mesh);
  for (auto& [key, mesh] : FCylinders) Free(mesh);
  for (auto& [key, mesh] : FFrustums) Free(mesh);
  FCylinders.clear();
  FFrustums.clear();
  if (FProgram) glDeleteProgram(FProgram);
  FProgram = 0;
  FInitialized = false;
}

// The dimensions are compared exactly, so each distinct set gets its own mesh, held until Release.
// Collect stores the address of the returned mesh in its draw items while further meshes are
// added, so the container must not move its elements on insertion.
const TSceneRenderer::TMesh& TSceneRenderer::CylinderMesh(float top, float bottom, float height, int stacks) {
  const auto key = std::tuple{top, bottom, height, stacks};
  auto found = FCylinders.find(key);
  if (found != FCylinders.end()) return found->second;
  std::vector<TVertex> vertices;
  for (const auto& [p, n] : Cylinder(top, bottom, height, stacks)) vertices.push_back({p, n});
  return FCylinders.emplace(key, Upload(vertices, GL_TRIANGLES)).first->second;
}

// Cached like the cylinders, and under the same rule for addresses. The real dimensions go into
// the mesh because the slant depends on their ratios, which scaling one unit shape could not give.
const TSceneRenderer::TMesh& TSceneRenderer::FrustumMesh(float width, float depth, float apex, float height) {
  const auto key = std::tuple{width, depth, apex, height};
  auto found = FFrustums.find(key);
  if (found != FFrustums.end()) return found->second;
  std::vector<TVertex> vertices;
  for (const auto& [p, n] : Frustum(width, depth, apex, height)) vertices.push_back({p, n});
  return FFrustums.emplace(key, Upload(vertices, GL_TRIANGLES)).first->second;
}

// Goes down the tree parent first. AbsoluteMatrix already places an object in the world, so no
// matrix is handed down, and the size scaling below touches the object's own geometry but not its
// children.
void TSceneRenderer::Collect(const TSceneObject& object, const glm::vec3& eye) {
  if (!object.Visible()) return; // hidden objects hide their children too
  const glm::mat4& abs = object.AbsoluteMatrix();
  const TMesh* mesh = nullptr;
  glm::mat4 model = abs;
  switch (object.Kind()) {
  case TSceneObjectKind::okCube: {
    const auto& cube = static_cast<const TSceneCube&>(object);
    mesh = &FCube;
    model = glm::scale(abs, glm::vec3(cube.CubeWidth(), cube.CubeHeight(), cube.CubeDepth()));
    break;
  }
  case TSceneObjectKind::okSphere: {
    const float r = static_cast<const TSceneSphere&>(object).Radius();
    mesh = &FSphere;
    model = glm::scale(abs, glm::vec3(r));
    break;
  }
  case TSceneObjectKind::okPlane: {
    const auto& plane = static_cast<const TScenePlane&>(object);
    mesh = &FPlane;
    // Z keeps a scale of 1: a 0 would make the matrix singular, and Draw needs its inverse for the
    // normals.
    model = glm::scale(abs, glm::vec3(plane.Width(), plane.Height(), 1.0f));
    break;
  }
  case TSceneObjectKind::okCylinder: {
    const auto& c = static_cast<const TSceneCylinder&>(object);
    // This mesh already has its true size, so model stays the plain absolute matrix.
    mesh = &CylinderMesh(c.TopRadius(), c.BottomRadius(), c.Height(), c.Stacks());
    break;
  }
  case TSceneObjectKind::okFrustum: {
    const auto& f = static_cast<const TSceneFrustum&>(object);
    mesh = &FrustumMesh(f.BaseWidth(), f.BaseDepth(), f.ApexHeight(), f.Height());
    break;
  }
  case TSceneObjectKind::okDummyCube:
    // Drawn as wire edges from a list of their own and not as a mesh, so mesh stays null.
    if (static_cast<const TSceneDummyCube&>(object).VisibleAtRunTime()) FMarkers.push_back(&object);
    break;
  default:
    break; // cameras, lights and screen texts are not drawn as geometry
  }
  if (mesh) {
    // Both conditions count: a transparent material with alpha 1 is drawn among the opaque objects
    // and so writes depth.
    const bool translucent =
        object.Material().Blending == TBlendingMode::bmTransparency && object.Material().Diffuse.a < 1.0f;
    // Measured from the eye to the object's origin, not to its nearest surface, so the later
    // sorting works on whole objects.
    const float depth = glm::length(glm::vec3(abs[3]) - eye);
    (translucent ? FTranslucent : FOpaque).push_back({&object, mesh, model, depth});
  }
  // Outside the mesh test, so objects without geometry can show their axes too.
  if (object.ShowAxes()) FAxes.push_back(&object);
  for (int i = 0; i < object.Count(); ++i) Collect(*object.Child(i), eye);
}

// Relies on Render having bound the program and set the values shared by the frame; only the
// matrix, the normal matrix and the material are set here.
void TSceneRenderer::Draw(const TDrawItem& item) {
  const TSceneMaterial& m = item.Object->Material();
  // Keeps normals perpendicular under uneven scaling: stretching X by 2 multiplies the normal's X
  // by 0.5. The shader restores the length.
  const glm::mat3 normal = glm::inverseTranspose(glm::mat3(item.Model));
  glUniformMatrix4fv(FuModel, 1, GL_FALSE, glm::value_ptr(item.Model));
  glUniformMatrix3fv(FuNormalMat, 1, GL_FALSE, glm::value_ptr(normal));
  glUniform4fv(FuAmbient, 1, glm::value_ptr(m.Ambient));
  glm::vec4 diffuse = m.Diffuse;
  // Without transparency the material's alpha must not reach the frame buffer.
  if (m.Blending != TBlendingMode::bmTransparency) diffuse.a = 1.0f;
  glUniform4fv(FuDiffuse, 1, glm::value_ptr(diffuse));
  glBindVertexArray(item.Mesh->Vao);
  glDrawArrays(item.Mesh->Mode, 0, item.Mesh->Count);
  ++FDrawnCount;
}

// Sends the colour through uDiffuse, which Draw sets again for each object. uUnlit goes back to 0
// at the end, otherwise the translucent objects drawn later would lose their lighting.
void TSceneRenderer::DrawLines(const TMesh& mesh, const glm::mat4& model, const glm::vec4& colour) {
  glUniform1i(FuUnlit, 1);
  glUniformMatrix4fv(FuModel, 1, GL_FALSE, glm::value_ptr(model));
  glUniform4fv(FuDiffuse, 1, glm::value_ptr(colour));
  glBindVertexArray(mesh.Vao);
  glDrawArrays(mesh.Mode, 0, mesh.Count);
  glUniform1i(FuUnlit, 0);
  ++FDrawnCount;
}

void TSceneRenderer::Render(const TScene& scene, const TSceneCamera* camera, int width, int height,
                            const TRenderOptions& options) {
  // Reset before the early returns, so a frame that draws nothing reports 0.
  FDrawnCount = 0;
  if (!FInitialized) return;
  // A negative size is an error in GL, hence the lower bound of 1.
  glViewport(0, 0, std::max(width, 1), std::max(height, 1));
  glClearColor(options.Background.r, options.Background.g, options.Background.b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Without a camera or an area the frame is just the background. The check also keeps the aspect
  // ratio below from dividing by zero.
  if (!camera || width <= 0 || height <= 0) return;

  const glm::mat4 viewProj =
      camera->ProjectionMatrix(static_cast<float>(width) / static_cast<float>(height)) * camera->ViewMatrix();
  const glm::vec3 eye = camera->AbsolutePosition();

  // The lists hold pointers into the scene of the previous frame, so they are emptied before
  // Collect fills them.
  FOpaque.clear();
  FTranslucent.clear();
  FMarkers.clear();
  FAxes.clear();
  Collect(scene.Root(), eye);

  // Lights: every shown light source of the scene.
  glm::vec3 lightPos[MaxLights];
  glm::vec3 lightColour[MaxLights];
  int lights = 0;
  // Walks the tree with its own stack and stops at MaxLights, so the first four shining lights in
  // tree order count and later ones are left out.
  std::vector<const TSceneObject*> stack{&scene.Root()};
  while (!stack.empty() && lights < MaxLights) {
    const TSceneObject* o = stack.back();
    stack.pop_back();
    // A hidden object also hides the lights below it, as in Collect.
    if (!o->Visible()) continue;
    if (o->Kind() == TSceneObjectKind::okLight) {
      const auto* light = static_cast<const TSceneLight*>(o);
      if (light->Shining()) {
        lightPos[lights] = light->AbsolutePosition();
        lightColour[lights] = glm::vec3(light->Diffuse());
        ++lights;
      }
    }
    // Pushed last to first, so the first child is popped next and tree order holds.
    for (int i = o->Count() - 1; i >= 0; --i) stack.push_back(o->Child(i));
  }

  glUseProgram(FProgram);
  glUniformMatrix4fv(FuViewProj, 1, GL_FALSE, glm::value_ptr(viewProj));
  glUniform3fv(FuSceneAmbient, 1, glm::value_ptr(options.Ambient));
  glUniform1i(FuLightCount, lights);
  // With no lights the arrays are unset, and the shader's loop does not read them.
  if (lights > 0) {
    glUniform3fv(FuLightPos, lights, glm::value_ptr(lightPos[0]));
    glUniform3fv(FuLightColour, lights, glm::value_ptr(lightColour[0]));
  }
  glUniform1i(FuFlat, options.FlatShading ? 1 : 0);
  glUniform1i(FuUnlit, 0);
  glUniform3fv(FuEye, 1, glm::value_ptr(eye));

  // The state is set anew each frame, since other code drawing in the same context can change it.
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // The meshes do not share one winding: the cube's faces run outwards, the frustum's sides
  // inwards. Culling would drop visible faces, while the shader turns each normal towards the eye.
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  for (const TDrawItem& item : FOpaque) Draw(item);

  // Lines come before the translucent objects, so those blend over them.
  for (const TSceneObject* marker : FMarkers) {
    const auto* cube = static_cast<const TSceneDummyCube*>(marker);
    DrawLines(FWireCube, glm::scale(marker->AbsoluteMatrix(), glm::vec3(cube->CubeSize())), cube->EdgeColor());
  }
  for (const TSceneObject* object : FAxes) {
    const glm::mat4& abs = object->AbsoluteMatrix();
    // The axes are as long as the bounding box is wide in X, but at least 1, so objects without
    // extent still show them.
    const float length = std::max(object->BoundingBox().Size().x, 1.0f);
    const glm::mat4 base = glm::scale(abs, glm::vec3(length));
    DrawLines(FAxis, base, {1, 0, 0, 1});
    // A quarter turn about Z takes +X to +Y, and a negative one about Y takes +X to +Z: red is X,
    // green Y, blue Z.
    DrawLines(FAxis, glm::rotate(base, Pi / 2.0f, glm::vec3(0, 0, 1)), {0, 1, 0, 1});
    DrawLines(FAxis, glm::rotate(base, -Pi / 2.0f, glm::vec3(0, 1, 0)), {0, 0, 1, 1});
  }

  // Translucent volumes last, farthest first, without hiding each other.
  std::sort(FTranslucent.begin(), FTranslucent.end(),
            [](const TDrawItem& a, const TDrawItem& b) { return a.Depth > b.Depth; });
  if (!FTranslucent.empty()) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Depth is still tested, so opaque objects in front hide translucent ones.
    glDepthMask(GL_FALSE);
    for (const TDrawItem& item : FTranslucent) Draw(item);
    // Must be on again before the next frame, because glClear leaves the depth buffer alone while
    // depth writes are off.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }
  glBindVertexArray(0);
  glUseProgram(0);
}

} // namespace zelka
