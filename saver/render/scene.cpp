// Camera, projection, light and material of the scene.
#include "render/render.h"

#include <GL/gl.h>
#include <GL/glu.h>

// Needs a current GL context. Leaves modelview mode selected with only the view in it, so later
// matrix calls build on the camera.
void SetupProjection(HWND window) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  UINT width = (UINT)(client.right - client.left);
  UINT height = (UINT)(client.bottom - client.top);

  glViewport(0, 0, (GLsizei)width, (GLsizei)height);
  glMatrixMode(GL_PROJECTION);
  // gluPerspective multiplies the current matrix, so without this reset repeated calls would
  // compound the projection.
  glLoadIdentity();
  // A zero height gives an infinite or NaN ratio; the next size change mends it.
  gluPerspective(55.0, (double)width / (double)height, 2.0, 12.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // The eye is 6 from the origin, so the clip distances 2 and 12 keep z from 4 down to -6.
  gluLookAt(0.0, 0.0, 6.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);

  // Given under the viewing transform, so the light stays put relative to the eye.
  static const GLfloat lightPosition[4] = {-3.0f, 5.0f, 9.0f, 1.0f};
  // GL transforms the position by the modelview matrix now: z 9 becomes 3 in eye space.
  glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
}

void SetupLightModel(void) {
  static const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glLightModelf(GL_LIGHT_MODEL_LOCAL_VIEWER, 0.0f);
  glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 0.0f);
}

void SetupLight0(void) {
  static const GLfloat ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  static const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static const GLfloat spotDirection[3] = {0.0f, 0.0f, -1.0f};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, spotDirection);
  glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 0.0f);
  // 180 means no cone: light goes out in every direction, and the spot direction and exponent have
  // no effect.
  glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180.0f);
  glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1.0f);
  glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 0.0f);
  glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, 0.0f);
}

void SetupMaterial(void) {
  // With the light model's 0.2 and no ambient from light 0, unlit faces get 0.2 * 0.7 = 0.14.
  static const GLfloat ambient[4] = {0.7f, 0.7f, 0.7f, 1.0f};
  static const GLfloat diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // Black cancels the light's white specular, so no highlights appear.
  static const GLfloat specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  static const GLfloat emission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
}
