// The GL state that CreateGlContext and SetupProjection leave, read back
// from the real context on the headless backend.
#include <windows.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backend/headless/headless.h"
#include "headless_test.h"
#include "gl_support.h"
#include "saver.h"

namespace {

// Reads GL state back after a test window is opened and SetupProjection has run, and compares it
// with fixed values or with matrices computed here. The helpers query whichever context is
// current, so they mean something only between Open and Close of w_. The lighting flag given to
// Open decides which lighting state the tests expect. Tests that open several windows close each
// one before the next, and TearDown closes what is left.
std::vector<float> GetFloats(GLenum pname, int n) {
  // glGetFloatv writes as many values as pname has, up to 16 for a matrix, whatever n says, so the
  // buffer takes the largest case and is cut afterwards. Entries GL did not write stay -99 and
  // fail the comparison.
  std::vector<float> v(16, -99.0f);
  glGetFloatv(pname, v.data());
  v.resize(n);
  return v;
}
std::vector<float> GetLight(GLenum pname, int n) {
  std::vector<float> v(4, -99.0f);
  glGetLightfv(GL_LIGHT0, pname, v.data());
  v.resize(n);
  return v;
}
// face must be GL_FRONT or GL_BACK: GL does not accept both at once in a query, which is why
// callers loop over the two.
std::vector<float> GetMaterial(GLenum face, GLenum pname, int n) {
  std::vector<float> v(4, -99.0f);
  glGetMaterialfv(face, pname, v.data());
  v.resize(n);
  return v;
}
using F = std::vector<float>;

class GlStateTest : public wftest::HeadlessTest {
 protected:
  // Runs after a failed assertion too, and after tests that have already closed the window, so
  // Close has to accept a repeated call.
  void TearDown() override { w_.Close(); }
  wftest::GlTestWindow w_;
};

TEST_F(GlStateTest, ContextIsCurrentOnTheWindowsDc) {
  ASSERT_TRUE(w_.Open(64, 48, false));
  EXPECT_EQ(wglGetCurrentContext(), w_.context);
  EXPECT_EQ(wglGetCurrentDC(), w_.dc);
  EXPECT_NE(GetPixelFormat(w_.dc), 0);
  EXPECT_EQ(TextureImage, nullptr);
  EXPECT_EQ(GlPalette, nullptr);  // a true-colour format needs none
}

// Lighting on and off: the three enables follow the setting, depth test,
// clear values and current colour are set either way.
TEST_F(GlStateTest, InitialStateFollowsTheLightingSetting) {
  // A new window for each setting, so that state from one pass cannot carry over to the next.
  for (bool lighting : {false, true}) {
    SCOPED_TRACE(lighting ? "lighting on" : "lighting off");
    ASSERT_TRUE(w_.Open(64, 48, lighting));
    EXPECT_EQ(glIsEnabled(GL_LIGHTING), lighting);
    EXPECT_EQ(glIsEnabled(GL_LIGHT0), lighting);
    EXPECT_EQ(glIsEnabled(GL_NORMALIZE), lighting);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(GetFloats(GL_DEPTH_CLEAR_VALUE, 1), F({1}));
    // GL itself starts with a clear alpha of 0, so the 1 shows that the clear colour was really
    // set.
    EXPECT_EQ(GetFloats(GL_COLOR_CLEAR_VALUE, 4), F({0, 0, 0, 1}));
    EXPECT_EQ(GetFloats(GL_CURRENT_COLOR, 4), F({1, 1, 1, 1}));
    // The material shows whether SetupMaterial ran: GL starts at 0.2 and 0.8.
    for (GLenum face : {GL_FRONT, GL_BACK}) {
      EXPECT_EQ(GetMaterial(face, GL_AMBIENT, 4), lighting ? F({0.7f, 0.7f, 0.7f, 1}) : F({0.2f, 0.2f, 0.2f, 1}));
      EXPECT_EQ(GetMaterial(face, GL_DIFFUSE, 4), lighting ? F({1, 1, 1, 1}) : F({0.8f, 0.8f, 0.8f, 1}));
    }
    // GL keeps an error until it is asked for, so this covers the setup as well as the queries
    // above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    w_.Close();
  }
}

// Together the values describe a plain lamp: a cutoff of 180 means no spot cone, attenuation 1, 0,
// 0 means no falloff with distance, and the black specular material gives no highlights although
// the light has a white specular part.
TEST_F(GlStateTest, LightModelLightAndMaterialValues) {
  ASSERT_TRUE(w_.Open(64, 48, true));
  EXPECT_EQ(GetFloats(GL_LIGHT_MODEL_AMBIENT, 4), F({0.2f, 0.2f, 0.2f, 1}));
  EXPECT_EQ(GetFloats(GL_LIGHT_MODEL_LOCAL_VIEWER, 1), F({0}));
  EXPECT_EQ(GetFloats(GL_LIGHT_MODEL_TWO_SIDE, 1), F({0}));

  EXPECT_EQ(GetLight(GL_AMBIENT, 4), F({0, 0, 0, 1}));
  EXPECT_EQ(GetLight(GL_DIFFUSE, 4), F({1, 1, 1, 1}));
  EXPECT_EQ(GetLight(GL_SPECULAR, 4), F({1, 1, 1, 1}));
  EXPECT_EQ(GetLight(GL_SPOT_DIRECTION, 3), F({0, 0, -1}));
  EXPECT_EQ(GetLight(GL_SPOT_EXPONENT, 1), F({0}));
  EXPECT_EQ(GetLight(GL_SPOT_CUTOFF, 1), F({180}));
  EXPECT_EQ(GetLight(GL_CONSTANT_ATTENUATION, 1), F({1}));
  EXPECT_EQ(GetLight(GL_LINEAR_ATTENUATION, 1), F({0}));
  EXPECT_EQ(GetLight(GL_QUADRATIC_ATTENUATION, 1), F({0}));

  for (GLenum face : {GL_FRONT, GL_BACK}) {
    EXPECT_EQ(GetMaterial(face, GL_SPECULAR, 4), F({0, 0, 0, 1}));
    EXPECT_EQ(GetMaterial(face, GL_SHININESS, 1), F({0}));
    EXPECT_EQ(GetMaterial(face, GL_EMISSION, 4), F({0, 0, 0, 1}));
  }
}

// gluPerspective(55, aspect, 2, 12) and gluLookAt from (0, 0, 6), from their definitions.
std::vector<double> Perspective(double fovy, double aspect, double n, double f) {
  // fovy * pi / 360 is half the angle in radians. For 55 degrees that is 27.5 degrees, and c is
  // about 1.921.
  double c = 1.0 / std::tan(fovy * M_PI / 360.0);
  // In GL's column order, so the depth terms are elements 10 and 14. With n = 2 and f = 12 they
  // are 14 / -10 = -1.4 and 48 / -10 = -4.8.
  return {c / aspect, 0, 0, 0, 0, c, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0, 2 * f * n / (n - f), 0};
}

void ExpectMatrix(GLenum which, const std::vector<double>& want) {
  GLdouble m[16];
  glGetDoublev(which, m);
  // A tolerance is needed because GL may hold the matrix in single precision; want must have 16
  // elements.
  for (int i = 0; i < 16; i++) EXPECT_NEAR(m[i], want[i], 1e-6) << "element " << i;
}

TEST_F(GlStateTest, ProjectionFor400By300) {
  ASSERT_TRUE(w_.Open(400, 300, true));
  SetupProjection(w_.window);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), std::vector<GLint>({0, 0, 400, 300}));
  ExpectMatrix(GL_PROJECTION_MATRIX, Perspective(55, 400.0 / 300.0, 2, 12));
  // An eye at z = 6 looking at the origin needs no rotation, just a shift of -6, which is element
  // 14 in column order.
  ExpectMatrix(GL_MODELVIEW_MATRIX, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -6, 1});
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  // The mode must be left on modelview, or the glRotatef below would turn the projection.
  EXPECT_EQ(mode, GL_MODELVIEW);
  // GL keeps the light's position in eye coordinates.
  EXPECT_EQ(GetLight(GL_POSITION, 4), F({-3, 5, 3, 1}));

  // The frame's rotations come after, and leave the light where it is.
  glPushMatrix();
  glRotatef(40, 1, 1, 0);
  EXPECT_EQ(GetLight(GL_POSITION, 4), F({-3, 5, 3, 1}));
  glPopMatrix();
}

TEST_F(GlStateTest, ProjectionFollowsEachSizeChange) {
  ASSERT_TRUE(w_.Open(400, 300, false));
  SetupProjection(w_.window);
  MoveWindow(w_.window, 0, 0, 120, 200, FALSE);
  // The second call has to read the new client size and load its matrices afresh; multiplying onto
  // the first ones would fail the comparison below.
  SetupProjection(w_.window);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 120);
  EXPECT_EQ(viewport[3], 200);
  ExpectMatrix(GL_PROJECTION_MATRIX, Perspective(55, 120.0 / 200.0, 2, 12));
  // The light is given even with lighting off.
  EXPECT_EQ(GetLight(GL_POSITION, 4), F({-3, 5, 3, 1}));
}

TEST_F(GlStateTest, ZeroHeightClientAreaDoesNotFail) {
  // The aspect ratio is width over height, so these sizes would give 400 / 0 and 0 / 0.
  struct Case {
    int w, h;
  } cases[] = {{400, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ASSERT_TRUE(w_.Open(c.w, c.h, true));
    SetupProjection(w_.window);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], c.w);
    EXPECT_EQ(viewport[3], 0);
    // A frame can be drawn and swapped all the same.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    BuildCube();
    EXPECT_TRUE(SwapBuffers(w_.dc));
    // The next size change sets a proper projection again.
    MoveWindow(w_.window, 0, 0, 400, 300, FALSE);
    SetupProjection(w_.window);
    ExpectMatrix(GL_PROJECTION_MATRIX, Perspective(55, 400.0 / 300.0, 2, 12));
    w_.Close();
  }
}

TEST_F(GlStateTest, DestroyReleasesEverything) {
  ASSERT_TRUE(w_.Open(64, 48, true));
  // Copies of both handles, needed for the checks after the fields of w_ are cleared.
  HDC dc = w_.dc;
  HGLRC context = w_.context;
  DestroyGlContext(context, w_.window);
  // Clearing the fields keeps Close in TearDown from releasing the context and the DC a second
  // time.
  w_.context = nullptr;
  w_.dc = nullptr;
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(wglGetCurrentDC(), nullptr);
  // GetObjectType gives 0 for a handle that names no object.
  EXPECT_EQ(GetObjectType(dc), 0u) << "the DC was not released";
  EXPECT_FALSE(wglDeleteContext(context)) << "the context was not deleted";
  EXPECT_EQ(TextureImage, nullptr);
}

}  // namespace
