// Cube, plate, sphere and cylinder. Each builder only emits geometry: no
// enable, matrix, colour or list call, so the caller decides what to do with it.
#include "shapes/shapes.h"

#include <GL/gl.h>
#include <math.h>

// One flat face: a normal, then four corners of texture coordinate and position.
// A face without texture coordinates leaves the current one in force.
typedef struct FlatFace {
  GLfloat normal[3];
  BOOL textured;
  GLfloat tex[4][2];
  GLfloat pos[4][3];
} FlatFace;

#define H 0.875f
#define D 0.025f

static const FlatFace CubeFaces[6] = {
    {{0, 0, -1}, TRUE, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{H, -H, -H}, {-H, -H, -H}, {-H, H, -H}, {H, H, -H}}},
    {{0, 0, 1}, TRUE, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{-H, -H, H}, {H, -H, H}, {H, H, H}, {-H, H, H}}},
    {{1, 0, 0}, TRUE, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{H, -H, H}, {H, -H, -H}, {H, H, -H}, {H, H, H}}},
    {{-1, 0, 0}, TRUE, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{-H, -H, -H}, {-H, -H, H}, {-H, H, H}, {-H, H, -H}}},
    {{0, 1, 0}, TRUE, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{-H, H, H}, {H, H, H}, {H, H, -H}, {-H, H, -H}}},
    {{0, -1, 0}, TRUE, {{1, 1}, {0, 1}, {0, 0}, {1, 0}}, {{-H, -H, -H}, {H, -H, -H}, {H, -H, H}, {-H, -H, H}}},
};

static const FlatFace PlateFaces[6] = {
    {{0, 0, 1}, TRUE, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{H, -H, D}, {H, H, D}, {-H, H, D}, {-H, -H, D}}},
    {{0, 0, -1}, TRUE, {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{-H, -H, -D}, {-H, H, -D}, {H, H, -D}, {H, -H, -D}}},
    {{1, 0, 0}, FALSE, {{0, 0}}, {{H, -H, -D}, {H, H, -D}, {H, H, D}, {H, -H, D}}},
    {{-1, 0, 0}, FALSE, {{0, 0}}, {{-H, -H, D}, {-H, H, D}, {-H, H, -D}, {-H, -H, -D}}},
    {{0, 1, 0}, FALSE, {{0, 0}}, {{H, H, D}, {H, H, -D}, {-H, H, -D}, {-H, H, D}}},
    {{0, -1, 0}, FALSE, {{0, 0}}, {{-H, -H, D}, {-H, -H, -D}, {H, -H, -D}, {H, -H, D}}},
};

#undef H
#undef D

static void EmitFlatFaces(const FlatFace* faces, int count) {
  for (int f = 0; f < count; f++) {
    const FlatFace* face = &faces[f];
    glBegin(GL_QUADS);
    glNormal3f(face->normal[0], face->normal[1], face->normal[2]);
    for (int v = 0; v < 4; v++) {
      if (face->textured) glTexCoord2f(face->tex[v][0], face->tex[v][1]);
      glVertex3f(face->pos[v][0], face->pos[v][1], face->pos[v][2]);
    }
    glEnd();
  }
}

void BuildCube(void) { EmitFlatFaces(CubeFaces, 6); }

void BuildPlate(void) { EmitFlatFaces(PlateFaces, 6); }

#define SPHERE_RADIUS 1.575f
#define SPHERE_STEP 0.2617994f
#define SPHERE_T_STEP 0.083333336f
#define SPHERE_S_STEP 0.041666668f

// Corner (k, m) of the sphere grid; the normal is the position itself, the
// caller's sines and cosines of polar angle k serve the whole band.
static void EmitSphereCorner(GLfloat sinA, GLfloat cosA, int k, int m) {
  GLfloat b = (GLfloat)m * SPHERE_STEP;
  GLfloat v[3];
  GLfloat tc[2];
  v[0] = SPHERE_RADIUS * sinA * cosf(b);
  v[1] = SPHERE_RADIUS * sinA * sinf(b);
  v[2] = SPHERE_RADIUS * cosA;
  tc[0] = 1.0f - (GLfloat)m * SPHERE_S_STEP;
  tc[1] = (GLfloat)k * SPHERE_T_STEP;
  glNormal3fv(v);
  glTexCoord2fv(tc);
  glVertex3fv(v);
}

void BuildSphere(void) {
  for (int i = 0; i < 12; i++) {
    GLfloat a0 = (GLfloat)i * SPHERE_STEP;
    GLfloat a1 = (GLfloat)(i + 1) * SPHERE_STEP;
    GLfloat sin0 = sinf(a0), cos0 = cosf(a0);
    GLfloat sin1 = sinf(a1), cos1 = cosf(a1);
    for (int j = 0; j < 24; j++) {
      glBegin(GL_POLYGON);
      EmitSphereCorner(sin0, cos0, i, j);
      EmitSphereCorner(sin1, cos1, i + 1, j);
      if (i != 11) EmitSphereCorner(sin1, cos1, i + 1, j + 1);  // the -Z pole is not repeated
      if (i != 0) EmitSphereCorner(sin0, cos0, i, j + 1);       // nor the +Z pole
      glEnd();
    }
  }
}

#define CYLINDER_RADIUS 0.875f
#define CYLINDER_STEP 0.31415927f

// A column point; its normal is its position, height included.
static void EmitCylinderPoint(GLfloat c, GLfloat y, GLfloat s, GLfloat t) {
  GLfloat v[3];
  v[0] = CYLINDER_RADIUS * sinf(c);
  v[1] = y;
  v[2] = CYLINDER_RADIUS * cosf(c);
  glNormal3fv(v);
  glTexCoord2f(s, t);
  glVertex3fv(v);
}

void BuildCylinder(void) {
  GLfloat c = 0.0f;
  GLfloat degrees = 0.0f;
  int column = 0;
  do {
    if (degrees == 180.0f) column = 0;  // the image starts again on the second half
    glBegin(GL_QUADS);
    GLfloat s0 = (GLfloat)(column * 0.05);
    EmitCylinderPoint(c, CYLINDER_RADIUS, s0, 1.0f);
    EmitCylinderPoint(c, -CYLINDER_RADIUS, s0, 0.0f);
    column += 2;
    c += CYLINDER_STEP;
    GLfloat s1 = (GLfloat)(column * 0.05);
    EmitCylinderPoint(c, -CYLINDER_RADIUS, s1, 0.0f);
    EmitCylinderPoint(c, CYLINDER_RADIUS, s1, 1.0f);
    glEnd();
    degrees += 18.0f;
  } while (degrees < 360.0f);
}
