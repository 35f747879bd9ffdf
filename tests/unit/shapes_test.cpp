// The four shapes' geometry as GL receives it. Two views of the same calls:
// a capture of the geometry calls (this program interposes them and forwards
// each to libGL), and GL's own feedback mode, which reports the triangles GL
// made of them with positions, texture coordinates and (through normal-map
// texture generation) normals. The tests first prove the two agree, then check
// the geometry on the capture.
#include <windows.h>

#include <GL/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "gl_support.h"
#include "saver.h"

namespace {

// Components are doubles, so captured GLfloat values are held exactly and the tolerances in the
// tests measure the builders' rounding, not this type's. The zero defaults let a plain declaration
// serve as the start of a running sum, as in WindingNormal.
struct Vec3 {
  double x = 0, y = 0, z = 0;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Scale(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
double Distance(Vec3 a, Vec3 b) { return Length(a - b); }

// A vertex together with the normal and texture coordinate that were current when it was issued.
// The field order matters: the listed samples initialise it by position as normal, s, t, pos, with
// {} for a normal that is not compared.
struct Vertex {
  Vec3 normal;
  double s = 0, t = 0;
  Vec3 pos;
};
struct Primitive {
  GLenum mode = 0;
  std::vector<Vertex> vertices;
  std::string calls;  // N normal, T texture coordinate, V vertex, in call order
};

// ---- The capture ----
struct Capture {
  // Gates the recording alone; the wrappers forward to libGL whether it is set or not. CaptureOf
  // sets it just around the builder, so the tests' own GL calls leave the record and counters
  // untouched.
  bool on = false;
  std::vector<Primitive> prims;
  // Mirrors GL's current normal, which persists between calls. CaptureOf replaces this default
  // with the value GL reports before a builder runs.
  GLfloat normal[3] = {0, 0, 1};
  GLfloat tex[2] = {0, 0};
  int state_calls = 0;    // calls that change other state or the list
  int outside_calls = 0;  // geometry calls outside glBegin/glEnd
  // Set after a Primitive has been pushed, so while it is true prims.back() refers to the
  // primitive being built.
  bool inside = false;
} g_capture;

template <class Fn>
Fn Real(const char* name) {
  // RTLD_NEXT searches the libraries after this program in lookup order. A plain lookup of the
  // name could find the wrapper itself, which would then call itself without end.
  void* p = dlsym(RTLD_NEXT, name);
  if (!p) std::abort();
  return reinterpret_cast<Fn>(p);
}

// The mirror is updated before the inside test because GL accepts a normal outside glBegin/glEnd
// too and applies it to later vertices. Such a call is still counted, since the builders are
// expected to make none.
void NoteNormal(GLfloat x, GLfloat y, GLfloat z) {
  if (!g_capture.on) return;
  g_capture.normal[0] = x, g_capture.normal[1] = y, g_capture.normal[2] = z;
  if (g_capture.inside)
    g_capture.prims.back().calls += 'N';
  else
    g_capture.outside_calls++;
}
void NoteTex(GLfloat s, GLfloat t) {
  if (!g_capture.on) return;
  g_capture.tex[0] = s, g_capture.tex[1] = t;
  if (g_capture.inside)
    g_capture.prims.back().calls += 'T';
  else
    g_capture.outside_calls++;
}
// Attaches whatever normal and texture coordinate are current, as GL does. With calls NVVVV, the
// four vertices share one normal and take a texture coordinate left over from an earlier
// primitive. A vertex outside glBegin/glEnd belongs to no primitive, so it is counted and dropped.
void NoteVertex(GLfloat x, GLfloat y, GLfloat z) {
  if (!g_capture.on) return;
  if (!g_capture.inside) {
    g_capture.outside_calls++;
    return;
  }
  Primitive& p = g_capture.prims.back();
  Vertex v;
  v.normal = {g_capture.normal[0], g_capture.normal[1], g_capture.normal[2]};
  v.s = g_capture.tex[0];
  v.t = g_capture.tex[1];
  v.pos = {x, y, z};
  p.vertices.push_back(v);
  p.calls += 'V';
}
// Feedback and the list test go through these same wrappers to enable texturing, switch matrices
// and compile lists. Counting just while a capture is on keeps their calls from being blamed on a
// builder.
void NoteStateCall() {
  if (g_capture.on) g_capture.state_calls++;
}

}  // namespace

extern "C" {
void glBegin(GLenum mode) {
  // The static makes the symbol lookup happen on the first call; later calls reuse the pointer.
  // The other wrappers do the same.
  static auto real = Real<void (*)(GLenum)>("glBegin");
  if (g_capture.on) {
    Primitive p;
    p.mode = mode;
    g_capture.prims.push_back(p);
    g_capture.inside = true;
  }
  real(mode);
}
void glEnd(void) {
  static auto real = Real<void (*)()>("glEnd");
  // Cleared even when capture is off, which is harmless, since the flag is set just during a
  // capture.
  g_capture.inside = false;
  real();
}
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
  static auto real = Real<void (*)(GLfloat, GLfloat, GLfloat)>("glNormal3f");
  NoteNormal(x, y, z);
  real(x, y, z);
}
void glNormal3fv(const GLfloat* v) {
  static auto real = Real<void (*)(const GLfloat*)>("glNormal3fv");
  NoteNormal(v[0], v[1], v[2]);
  real(v);
}
void glTexCoord2f(GLfloat s, GLfloat t) {
  static auto real = Real<void (*)(GLfloat, GLfloat)>("glTexCoord2f");
  NoteTex(s, t);
  real(s, t);
}
void glTexCoord2fv(const GLfloat* v) {
  static auto real = Real<void (*)(const GLfloat*)>("glTexCoord2fv");
  NoteTex(v[0], v[1]);
  real(v);
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
  static auto real = Real<void (*)(GLfloat, GLfloat, GLfloat)>("glVertex3f");
  NoteVertex(x, y, z);
  real(x, y, z);
}
void glVertex3fv(const GLfloat* v) {
  static auto real = Real<void (*)(const GLfloat*)>("glVertex3fv");
  NoteVertex(v[0], v[1], v[2]);
  real(v);
}
// Calls a builder must not make.
void glEnable(GLenum cap) {
  static auto real = Real<void (*)(GLenum)>("glEnable");
  NoteStateCall();
  real(cap);
}
void glDisable(GLenum cap) {
  static auto real = Real<void (*)(GLenum)>("glDisable");
  NoteStateCall();
  real(cap);
}
void glNewList(GLuint list, GLenum mode) {
  static auto real = Real<void (*)(GLuint, GLenum)>("glNewList");
  NoteStateCall();
  real(list, mode);
}
void glEndList(void) {
  static auto real = Real<void (*)()>("glEndList");
  NoteStateCall();
  real();
}
void glMatrixMode(GLenum mode) {
  static auto real = Real<void (*)(GLenum)>("glMatrixMode");
  NoteStateCall();
  real(mode);
}
void glColor3ub(GLubyte r, GLubyte g, GLubyte b) {
  static auto real = Real<void (*)(GLubyte, GLubyte, GLubyte)>("glColor3ub");
  NoteStateCall();
  real(r, g, b);
}
void glColor3f(GLfloat r, GLfloat g, GLfloat b) {
  static auto real = Real<void (*)(GLfloat, GLfloat, GLfloat)>("glColor3f");
  NoteStateCall();
  real(r, g, b);
}
void glMaterialfv(GLenum face, GLenum pname, const GLfloat* params) {
  static auto real = Real<void (*)(GLenum, GLenum, const GLfloat*)>("glMaterialfv");
  NoteStateCall();
  real(face, pname, params);
}
void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
  static auto real = Real<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glRotatef");
  NoteStateCall();
  real(a, x, y, z);
}
}  // extern "C"

namespace {

// ---- Feedback ----
struct FbVertex {
  Vec3 pos;
  // Texture coordinate as GL reports it. When Feedback runs with normals on, these three carry the
  // normal's x, y and z instead.
  double s = 0, t = 0, r = 0;
};
using Triangle = std::vector<FbVertex>;

// Feedback runs under an orthographic view of -2..2 on every axis, so that
// nothing is clipped and window coordinates map back to object coordinates.
constexpr int kViewport = 1000;

// Inverts the viewport and glOrtho mapping. An xw of 750 gives (750 / 500 - 1) * 2 = 1. Depth runs
// the other way, as the viewer looks down -z: zw 0 is z = 2, zw 0.25 is z = 1 and zw 1 is z = -2.
// This relies on the default depth range of 0 to 1 and on the modelview being identity.
Vec3 ObjectFromWindow(double xw, double yw, double zw) {
  return {(xw / (kViewport / 2.0) - 1.0) * 2.0, (yw / (kViewport / 2.0) - 1.0) * 2.0, 2.0 - 4.0 * zw};
}

// Runs draw in feedback mode and returns the polygons in the order GL reports them. Both matrices
// are pushed and popped around the run, and the matrix mode is left at modelview. The viewport
// stays at kViewport.
std::vector<Triangle> Feedback(const std::function<void()>& draw, bool normals) {
  // Room for 131072 floats. The largest shape, the sphere, makes 528 triangles of 35 floats, or
  // 18480.
  std::vector<GLfloat> buf(1 << 17);
  glViewport(0, 0, kViewport, kViewport);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(-2, 2, -2, 2, -2, 2);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // Texture coordinates reach feedback only with texturing on.
  static const GLubyte white[3] = {255, 255, 255};
  // One texel is a complete texture even under GL's default minification filter, which wants a
  // full mipmap chain: a 1 by 1 image has no smaller levels. Without a complete texture, texturing
  // would count as off.
  glTexImage2D(GL_TEXTURE_2D, 0, 3, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, white);
  glEnable(GL_TEXTURE_2D);
  if (normals) {
    // Normal-map generation copies the eye-space normal into s, t and r. Under the identity
    // modelview that is the object normal unrotated. It matches the captured value just while
    // GL_NORMALIZE is off, as the sphere's normals are 1.575 long.
    for (GLenum coord : {GL_S, GL_T, GL_R}) glTexGeni(coord, GL_TEXTURE_GEN_MODE, GL_NORMAL_MAP);
    for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R}) glEnable(gen);
  }
  // The buffer has to be set before entering feedback mode, or glRenderMode raises an error. This
  // format writes 11 floats per vertex: x, y, z, four colour values, then s, t, r, q. That is why
  // the parser reads offsets 7 to 9.
  glFeedbackBuffer(static_cast<GLsizei>(buf.size()), GL_3D_COLOR_TEXTURE, buf.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  // Leaving feedback mode is what returns the number of floats written, or a negative value if the
  // buffer overflowed. In that case the parse loop does not run and the result is empty.
  GLint n = glRenderMode(GL_RENDER);
  for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R}) glDisable(gen);
  glDisable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();

  std::vector<Triangle> tris;
  EXPECT_GE(n, 0) << "feedback buffer overflow";
  for (GLint i = 0; i < n;) {
    GLint token = static_cast<GLint>(buf[i++]);
    EXPECT_EQ(token, GL_POLYGON_TOKEN) << "unexpected feedback token";
    // A polygon record is a token, a vertex count and then the vertices, so a triangle takes 2 + 3
    // * 11 = 35 floats. After an unknown token the length of the record is not known, and reading
    // on would misplace the rest.
    if (token != GL_POLYGON_TOKEN) break;
    GLint count = static_cast<GLint>(buf[i++]);
    Triangle t;
    for (GLint k = 0; k < count; k++, i += 11) {
      FbVertex v;
      v.pos = ObjectFromWindow(buf[i], buf[i + 1], buf[i + 2]);
      v.s = buf[i + 7], v.t = buf[i + 8], v.r = buf[i + 9];
      t.push_back(v);
    }
    tris.push_back(t);
  }
  return tris;
}

struct Shape {
  const char* name;
  void (*build)();
  GLenum mode;
  int primitives;
  int triangles;  // primitives of three vertices
  int vertices;
};
// The sphere has 12 bands of 24 cells, 288 in all. The two bands at the poles give 48 triangles
// and the other ten give 240 quads, so 48 * 3 + 240 * 4 = 1104 vertices.
const Shape kShapes[] = {
    {"cube", BuildCube, GL_QUADS, 6, 0, 24},
    {"plate", BuildPlate, GL_QUADS, 6, 0, 24},
    {"sphere", BuildSphere, GL_POLYGON, 288, 48, 1104},
    {"cylinder", BuildCylinder, GL_QUADS, 20, 0, 80},
};

class ShapesTest : public wftest::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    SaverSettings.lighting = 0;
    window_ = wftest::CreateTestWindow(64, 64);
    ASSERT_NE(window_, nullptr);
    dc_ = GetDC(window_);
    ASSERT_NE(dc_, nullptr);
    context_ = CreateGlContext(window_, dc_);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, so the context may still be null.
    // It goes before the window it was created for.
    if (context_) DestroyGlContext(context_, window_);
    DestroyWindow(window_);
  }

  // Starts from an empty record and seeds the mirrors from GL, so a vertex sent before any normal
  // or texture coordinate is recorded with what GL would use. The returned primitives are a copy;
  // g_capture keeps its counters until the next capture, and a test may read them after this
  // returns.
  static std::vector<Primitive> CaptureOf(void (*build)()) {
    g_capture = Capture{};
    glGetFloatv(GL_CURRENT_NORMAL, g_capture.normal);
    // GL writes four values for this query, s, t, r and q, so the array needs four places although
    // two are kept.
    GLfloat tex[4];
    glGetFloatv(GL_CURRENT_TEXTURE_COORDS, tex);
    g_capture.tex[0] = tex[0], g_capture.tex[1] = tex[1];
    g_capture.on = true;
    build();
    g_capture.on = false;
    return g_capture.prims;
  }

  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  HGLRC context_ = nullptr;
};

// Index of the captured vertex at this position, -1 when none.
int FindVertex(const Primitive& p, Vec3 pos) {
  // Positions that went through window coordinates come back slightly rounded, hence the
  // tolerance. It cannot confuse two corners: the closest pair in these shapes is the plate's
  // thickness apart, 0.05.
  for (size_t i = 0; i < p.vertices.size(); i++)
    if (Distance(p.vertices[i].pos, pos) < 1e-4) return static_cast<int>(i);
  return -1;
}

// Is (a, b, c) a rotation of an ascending sequence, that is, the primitive's own winding?
bool KeepsWinding(int a, int b, int c) { return (a < b && b < c) || (b < c && c < a) || (c < a && a < b); }

TEST_F(ShapesTest, GlReceivesExactlyTheCapturedGeometry) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    // A stray current texture coordinate shows whether every vertex gets the one it should.
    glTexCoord2f(0.37f, 0.61f);
    std::vector<Primitive> prims = CaptureOf(shape.build);
    // A builder leaves its last texture coordinate current, so the stray one is set again before
    // each run. Otherwise the runs would start from different state, and a vertex relying on it
    // would differ between them.
    glTexCoord2f(0.37f, 0.61f);
    std::vector<Triangle> tris = Feedback(shape.build, false);
    glTexCoord2f(0.37f, 0.61f);
    std::vector<Triangle> normal_tris = Feedback(shape.build, true);

    ASSERT_EQ(prims.size(), static_cast<size_t>(shape.primitives));
    int three = 0, vertices = 0;
    size_t expected_tris = 0;
    for (const Primitive& p : prims) {
      EXPECT_EQ(p.mode, shape.mode);
      three += p.vertices.size() == 3;
      vertices += static_cast<int>(p.vertices.size());
      // A polygon of n vertices splits into n - 2 triangles. For the sphere that is 48 * 1 + 240 *
      // 2 = 528.
      expected_tris += p.vertices.size() - 2;
    }
    EXPECT_EQ(three, shape.triangles);
    EXPECT_EQ(vertices, shape.vertices);
    EXPECT_EQ(g_capture.state_calls, 0) << "a builder changed other state";
    EXPECT_EQ(g_capture.outside_calls, 0) << "geometry calls outside glBegin/glEnd";
    ASSERT_EQ(tris.size(), expected_tris);
    ASSERT_EQ(normal_tris.size(), expected_tris);

    // Primitive by primitive, every triangle GL made is built of that primitive's
    // vertices, in its winding, with their texture coordinates and normals.
    size_t k = 0;
    int mismatches = 0;
    for (size_t pi = 0; pi < prims.size(); pi++) {
      const Primitive& p = prims[pi];
      // k runs on across primitives while n restarts, which relies on GL reporting triangles in
      // the order the primitives were sent. Adding 2 on the left avoids unsigned wraparound when a
      // primitive has fewer than two vertices.
      for (size_t n = 0; n + 2 < p.vertices.size(); n++, k++) {
        ASSERT_EQ(tris[k].size(), 3u);
        int idx[3];
        for (int c = 0; c < 3; c++) {
          idx[c] = FindVertex(p, tris[k][c].pos);
          // Leaving early keeps the later entries of idx unset. That is harmless because the test
          // of ok goes in order and stops at the first negative entry.
          if (idx[c] < 0) break;
          const Vertex& v = p.vertices[idx[c]];
          const FbVertex& fn = normal_tris[k][c];
          bool same = std::abs(tris[k][c].s - v.s) < 1e-6 && std::abs(tris[k][c].t - v.t) < 1e-6 &&
                      Distance(normal_tris[k][c].pos, v.pos) < 1e-4 && Distance({fn.s, fn.t, fn.r}, v.normal) < 1e-5;
          if (!same) idx[c] = -1;
        }
        // GL may start a triangle at any of its corners, so rotations pass: (2, 3, 0) is accepted
        // as 0, 2, 3. A reversed one such as (0, 2, 1) fails.
        bool ok = idx[0] >= 0 && idx[1] >= 0 && idx[2] >= 0 && KeepsWinding(idx[0], idx[1], idx[2]);
        // The increment is reached for failing triangles alone, so the total stays exact while at
        // most five are printed for a shape. The other tests limit their output the same way.
        if (!ok && mismatches++ < 5) ADD_FAILURE() << "primitive " << pi << ": GL's triangle " << k << " differs";
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(ShapesTest, CompiledListHoldsTheSameGeometry) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    glTexCoord2f(0.37f, 0.61f);
    std::vector<Triangle> direct = Feedback(shape.build, false);
    // GL_COMPILE records without executing, so the geometry reaches feedback through glCallList
    // alone. The stray coordinate is set again afterwards, giving the replay the same starting
    // state as the direct run.
    glNewList(1, GL_COMPILE);
    shape.build();
    glEndList();
    glTexCoord2f(0.37f, 0.61f);
    std::vector<Triangle> replayed = Feedback([] { glCallList(1); }, false);
    ASSERT_EQ(replayed.size(), direct.size());
    double worst = 0;
    for (size_t i = 0; i < direct.size(); i++)
      for (int c = 0; c < 3; c++)
        worst = std::max({worst, Distance(direct[i][c].pos, replayed[i][c].pos),
                          std::abs(direct[i][c].s - replayed[i][c].s), std::abs(direct[i][c].t - replayed[i][c].t)});
    EXPECT_LT(worst, 1e-6);
    glDeleteLists(1, 1);
  }
}

// Compares GL's own state before and after, which also catches changes made through entry points
// that have no wrapper here and so never reach state_calls.
TEST_F(ShapesTest, BuildersLeaveOtherStateAlone) {
  const GLenum caps[] = {GL_LIGHTING, GL_LIGHT0, GL_NORMALIZE, GL_DEPTH_TEST, GL_CULL_FACE, GL_TEXTURE_2D};
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    GLfloat before_mv[16], after_mv[16], before_color[4], after_color[4];
    GLint before_mode = 0, after_mode = 0;
    std::vector<GLboolean> before_caps, after_caps;
    glGetFloatv(GL_MODELVIEW_MATRIX, before_mv);
    glGetFloatv(GL_CURRENT_COLOR, before_color);
    glGetIntegerv(GL_MATRIX_MODE, &before_mode);
    for (GLenum c : caps) before_caps.push_back(glIsEnabled(c));
    shape.build();
    glGetFloatv(GL_MODELVIEW_MATRIX, after_mv);
    glGetFloatv(GL_CURRENT_COLOR, after_color);
    glGetIntegerv(GL_MATRIX_MODE, &after_mode);
    for (GLenum c : caps) after_caps.push_back(glIsEnabled(c));
    // Compared bit for bit: the values should be untouched, so no rounding is allowed for.
    EXPECT_EQ(0, std::memcmp(before_mv, after_mv, sizeof before_mv));
    EXPECT_EQ(0, std::memcmp(before_color, after_color, sizeof before_color));
    EXPECT_EQ(before_mode, after_mode);
    EXPECT_EQ(before_caps, after_caps);
    // GL keeps an error flag until it is read, so an error raised earlier, for example during
    // setup, would also show up here.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// The call pattern of each primitive: one normal then (texture coordinate,
// vertex) pairs on flat faces, (normal, texture coordinate, vertex) on curved ones.
TEST_F(ShapesTest, CallOrderWithinEachPrimitive) {
  struct Case {
    void (*build)();
    const char* name;
    // Maps a primitive's index to its expected calls. The plate's first two primitives are its
    // textured faces and the rest its edges. The sphere's pole triangles are the first 24 and
    // those from 264 on.
    std::function<std::string(size_t)> pattern;
  } cases[] = {
      {BuildCube, "cube", [](size_t) { return std::string("NTVTVTVTV"); }},
      {BuildPlate, "plate", [](size_t i) { return std::string(i < 2 ? "NTVTVTVTV" : "NVVVV"); }},
      {BuildSphere, "sphere", [](size_t i) { return std::string(i < 24 || i >= 264 ? "NTVNTVNTV" : "NTVNTVNTVNTV"); }},
      {BuildCylinder, "cylinder", [](size_t) { return std::string("NTVNTVNTVNTV"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Primitive> prims = CaptureOf(c.build);
    int wrong = 0;
    for (size_t i = 0; i < prims.size(); i++)
      if (prims[i].calls != c.pattern(i) && wrong++ < 3)
        ADD_FAILURE() << "primitive " << i << " calls " << prims[i].calls << ", expected " << c.pattern(i);
    EXPECT_EQ(wrong, 0);
  }
}

// Faces of the cube and plate as listed for them: normal, then per vertex (s, t) and position.
struct FaceRow {
  // Rows are compared vertex by vertex in order, so they fix the starting corner of a face as well
  // as its winding.
  double n[3];
  double st[4][2];
  double p[4][3];
};
// Half extents: the cube spans 1.75 on each axis, and the plate 1.75 by 1.75 by 0.05.
constexpr double h = 0.875, d = 0.025;
const FaceRow kCube[6] = {
    {{0, 0, -1}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}}},
    {{0, 0, 1}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}},
    {{1, 0, 0}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}}},
    {{-1, 0, 0}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}}},
    {{0, 1, 0}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{-h, h, h}, {h, h, h}, {h, h, -h}, {-h, h, -h}}},
    {{0, -1, 0}, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}, {{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}},
};
// The plate's four edges carry (0, 0), the coordinate the second face left current.
const FaceRow kPlate[6] = {
    {{0, 0, 1}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{h, -h, d}, {h, h, d}, {-h, h, d}, {-h, -h, d}}},
    {{0, 0, -1}, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{-h, -h, -d}, {-h, h, -d}, {h, h, -d}, {h, -h, -d}}},
    {{1, 0, 0}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{h, -h, -d}, {h, h, -d}, {h, h, d}, {h, -h, d}}},
    {{-1, 0, 0}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{-h, -h, d}, {-h, h, d}, {-h, h, -d}, {-h, -h, -d}}},
    {{0, 1, 0}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{h, h, d}, {h, h, -d}, {-h, h, -d}, {-h, h, d}}},
    {{0, -1, 0}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{-h, -h, d}, {-h, -h, -d}, {h, -h, -d}, {h, -h, d}}},
};

TEST_F(ShapesTest, CubeAndPlateFacesAsListed) {
  struct Case {
    const char* name;
    void (*build)();
    const FaceRow* faces;
  } cases[] = {{"cube", BuildCube, kCube}, {"plate", BuildPlate, kPlate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This value matches no listed coordinate, so a face that failed to set its own would be
    // noticed. The plate's edges must show (0, 0), not this.
    glTexCoord2f(0.37f, 0.61f);
    std::vector<Primitive> prims = CaptureOf(c.build);
    ASSERT_EQ(prims.size(), 6u);
    for (int f = 0; f < 6; f++) {
      for (int v = 0; v < 4; v++) {
        SCOPED_TRACE("face " + std::to_string(f + 1) + " vertex " + std::to_string(v + 1));
        const Vertex& got = prims[f].vertices[v];
        EXPECT_LT(Distance(got.normal, {c.faces[f].n[0], c.faces[f].n[1], c.faces[f].n[2]}), 1e-7);
        EXPECT_LT(Distance(got.pos, {c.faces[f].p[v][0], c.faces[f].p[v][1], c.faces[f].p[v][2]}), 1e-6);
        EXPECT_DOUBLE_EQ(got.s, c.faces[f].st[v][0]);
        EXPECT_DOUBLE_EQ(got.t, c.faces[f].st[v][1]);
      }
    }
  }
}

// Newell's normal of a polygon: the right-hand rule over all its vertices.
Vec3 WindingNormal(const Primitive& p) {
  Vec3 n;
  // Summing the cross products of neighbouring corners, with the last wrapping to the first, gives
  // a vector along the normal whose length is twice the area. The cube's face at z = 0.875 gives
  // (0, 0, 6.125), twice 1.75 * 1.75. Callers divide by the length to get a cosine.
  for (size_t i = 0; i < p.vertices.size(); i++) {
    Vec3 a = p.vertices[i].pos, b = p.vertices[(i + 1) % p.vertices.size()].pos;
    n = n + Cross(a, b);
  }
  return n;
}

TEST_F(ShapesTest, EveryFaceWindsCounterClockwiseFromOutside) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::vector<Primitive> prims = CaptureOf(shape.build);
    bool tube = shape.build == BuildCylinder;
    int inward = 0;
    for (size_t i = 0; i < prims.size(); i++) {
      Vec3 centre;
      for (const Vertex& v : prims[i].vertices) centre = centre + v.pos;
      centre = Scale(centre, 1.0 / prims[i].vertices.size());
      if (tube) centre.y = 0;  // outward from the tube's axis
      Vec3 n = WindingNormal(prims[i]);
      // Pointing away from the centre of the solid, and along the face's own normal.
      double out = Dot(n, centre) / (Length(n) * Length(centre));
      // Both values are cosines, so the lengths are divided out. The 0.5 leaves room for curved
      // shapes, whose vertex normals differ from the flat facet's. On the tube, the corner normal
      // is 9 degrees round from the facet's and tilted 45 degrees up, giving about 0.988 * 0.707 =
      // 0.70.
      double along = Dot(n, prims[i].vertices[0].normal) / (Length(n) * Length(prims[i].vertices[0].normal));
      if ((out <= 0.1 || along <= 0.5) && inward++ < 3)
        ADD_FAILURE() << "primitive " << i << " faces inward (" << out << ", " << along << ")";
    }
    EXPECT_EQ(inward, 0);
  }
}

TEST_F(ShapesTest, CurvedShapesUseTheirPositionsAsNormals) {
  for (void (*build)() : {BuildSphere, BuildCylinder}) {
    std::vector<Primitive> prims = CaptureOf(build);
    int off = 0;
    for (const Primitive& p : prims)
      for (const Vertex& v : p.vertices) off += Distance(v.normal, v.pos) != 0.0;
    // The match is exact, so normal and position must be the same floats. These normals are
    // therefore not of unit length, and those of the tube lean 45 degrees up or down, since its
    // radius and half height are both 0.875.
    EXPECT_EQ(off, 0);
  }
}

constexpr double kRadius = 1.575;
constexpr double kDeg = M_PI / 180.0;

// P(k, m) and T(k, m) of the sphere's grid, straight from their definitions.
Vertex SpherePoint(int k, int m) {
  // k counts 15 degree steps down from the +z pole, 0 to 12, and m counts steps round the axis, 0
  // to 24. For k = 6, m = 0 the point is (1.575, 0, 0) with s = 1 and t = 0.5. m = 24 is the same
  // place as m = 0 but has s = 0.
  double a = k * 15 * kDeg, b = m * 15 * kDeg;
  Vertex v;
  v.pos = {kRadius * std::sin(a) * std::cos(b), kRadius * std::sin(a) * std::sin(b), kRadius * std::cos(a)};
  v.normal = v.pos;
  v.s = 1.0 - m / 24.0;
  v.t = k / 12.0;
  return v;
}

// Positions to 1e-5: the listed values have five places, and the tube's angle
// is summed in single precision.
void ExpectVertex(const Vertex& got, const Vertex& want, const std::string& what) {
  // The normal is not compared, which is why the listed samples can leave it empty.
  SCOPED_TRACE(what);
  EXPECT_LT(Distance(got.pos, want.pos), 1e-5);
  EXPECT_NEAR(got.s, want.s, 1e-6);
  EXPECT_NEAR(got.t, want.t, 1e-6);
}

TEST_F(ShapesTest, SphereCellsFollowTheGrid) {
  std::vector<Primitive> prims = CaptureOf(BuildSphere);
  ASSERT_EQ(prims.size(), 288u);
  int wrong = 0;
  for (int i = 0; i < 12; i++) {
    for (int j = 0; j < 24; j++) {
      const Primitive& p = prims[i * 24 + j];
      // Corners run down the near side of the cell and back up the far side. In a pole band two
      // corners fall on the same point, so one is left out: the last band drops (i + 1, j + 1) and
      // the first drops (i, j + 1). What remains is a triangle in the same winding.
      std::vector<Vertex> want = {SpherePoint(i, j), SpherePoint(i + 1, j)};
      if (i != 11) want.push_back(SpherePoint(i + 1, j + 1));
      if (i != 0) want.push_back(SpherePoint(i, j + 1));
      bool ok = p.vertices.size() == want.size();
      for (size_t c = 0; ok && c < want.size(); c++)
        ok = Distance(p.vertices[c].pos, want[c].pos) < 2e-6 && std::abs(p.vertices[c].s - want[c].s) < 1e-6 &&
             std::abs(p.vertices[c].t - want[c].t) < 1e-6;
      if (!ok && wrong++ < 3) ADD_FAILURE() << "band " << i << " segment " << j;
    }
  }
  EXPECT_EQ(wrong, 0);

  // The listed samples, by the numbers given for them.
  const Primitive& first = prims[0];
  ASSERT_EQ(first.vertices.size(), 3u);
  ExpectVertex(first.vertices[0], {{}, 1, 0, {0, 0, kRadius}}, "first cell, pole");
  ExpectVertex(first.vertices[1], {{}, 1, 1 / 12.0, {0.40764, 0, 1.52133}}, "first cell, second corner");
  ExpectVertex(first.vertices[2], {{}, 23 / 24.0, 1 / 12.0, {0.39375, 0.10550, 1.52133}}, "first cell, third");
  // Band 5 spans k = 5 to 6, so the second corner of its first cell lies on the equator.
  const Primitive& equator = prims[5 * 24];
  ASSERT_EQ(equator.vertices.size(), 4u);
  ExpectVertex(equator.vertices[1], {{}, 1, 0.5, {kRadius, 0, 0}}, "equator cell, (R, 0, 0)");
  ExpectVertex(equator.vertices[3], {{}, 23 / 24.0, 5 / 12.0, {1.46950, 0.39375, 0.40764}}, "equator cell, fourth");
  const Primitive& last = prims[287];
  ASSERT_EQ(last.vertices.size(), 3u);
  ExpectVertex(last.vertices[0], {{}, 1 / 24.0, 11 / 12.0, {0.39375, -0.10550, -1.52133}}, "last cell, first");
  ExpectVertex(last.vertices[1], {{}, 1 / 24.0, 1, {0, 0, -kRadius}}, "last cell, pole");
  ExpectVertex(last.vertices[2], {{}, 0, 11 / 12.0, {0.40764, 0, -1.52133}}, "last cell, third");
}

TEST_F(ShapesTest, SphereSeamClosesWithTheTextureJump) {
  std::vector<Primitive> prims = CaptureOf(BuildSphere);
  ASSERT_EQ(prims.size(), 288u);
  // The pole bands are skipped because their cells have three corners, and vertices[3] exists just
  // in the quads between them.
  for (int i = 1; i < 11; i++) {
    const Primitive& last = prims[i * 24 + 23];
    const Primitive& first = prims[i * 24];
    // The last segment's far corners meet the first segment's near ones.
    EXPECT_LT(Distance(last.vertices[2].pos, first.vertices[1].pos), 2e-6);
    EXPECT_LT(Distance(last.vertices[3].pos, first.vertices[0].pos), 2e-6);
    // The same point carries s = 0 at the end of a band and s = 1 at its start, so the two sides
    // of the seam cannot share one vertex.
    EXPECT_NEAR(last.vertices[2].s, 0.0, 1e-6);
    EXPECT_DOUBLE_EQ(first.vertices[1].s, 1.0);
  }
}

// The angle starts at +z and turns toward +x: 18 degrees gives x = 0.27039 and z = 0.83217. The
// caller supplies s because it does not follow from the angle alone; t is 1 on the top rim and 0
// on the bottom.
Vertex CylinderPoint(double degrees, double y, double s) {
  Vertex v;
  v.pos = {0.875 * std::sin(degrees * kDeg), y, 0.875 * std::cos(degrees * kDeg)};
  v.s = s;
  v.t = y > 0 ? 1 : 0;
  return v;
}

TEST_F(ShapesTest, CylinderGoesRoundTwiceInTwentyQuads) {
  std::vector<Primitive> prims = CaptureOf(BuildCylinder);
  ASSERT_EQ(prims.size(), 20u);
  for (int q = 0; q < 20; q++) {
    SCOPED_TRACE("quad " + std::to_string(q + 1));
    ASSERT_EQ(prims[q].vertices.size(), 4u);
    // Twenty steps of 18 degrees go round the tube once, while s runs from 0 to 1 twice, over ten
    // quads each time. Quad 9 ends at 180 degrees with s = 1, and quad 10 starts at the same place
    // with s = 0.
    double c0 = q * 18.0, c1 = (q + 1) * 18.0;
    double s0 = (q % 10) * 0.1, s1 = (q % 10 + 1) * 0.1;
    ExpectVertex(prims[q].vertices[0], CylinderPoint(c0, 0.875, s0), "top left");
    ExpectVertex(prims[q].vertices[1], CylinderPoint(c0, -0.875, s0), "bottom left");
    ExpectVertex(prims[q].vertices[2], CylinderPoint(c1, -0.875, s1), "bottom right");
    ExpectVertex(prims[q].vertices[3], CylinderPoint(c1, 0.875, s1), "top right");
  }
  // The listed samples.
  ExpectVertex(prims[0].vertices[2], {{}, 0.1, 0, {0.27039, -0.875, 0.83217}}, "first quad, third");
  ExpectVertex(prims[9].vertices[2], {{}, 1, 0, {0, -0.875, -0.875}}, "tenth quad end");
  ExpectVertex(prims[10].vertices[1], {{}, 0, 0, {0, -0.875, -0.875}}, "eleventh quad start");
  ExpectVertex(prims[19].vertices[3], {{}, 1, 1, {0, 0.875, 0.875}}, "twentieth quad end");
}

}  // namespace
