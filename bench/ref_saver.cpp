// A minimal reference for frame_bench: plain Xlib and GLX drawing what
// whirlform /s draws, with nothing of the Win32 layer in between. A black
// full-screen override-redirect window, a child of the display window's size
// (centred, then travelling 2 pixels a frame and rebounding), the same shape
// in display list 1 under the same camera and light, the same turns, and one
// frame per 33 ms deadline: clear, turn, replay, move, glFinish, swap.
//
//   ref_saver [--style cube|sphere] [--lit 0|1] [--size N] [--visual default|chosen|ID]
//
// --visual default (the default) draws on the screen's default visual when it
// is GLX-capable, as whirlform's X11 backend does; chosen takes what
// glXChooseVisual gives for the saver's request (RGBA, double buffered, 16-bit
// depth), which can differ in its depth and stencil buffers; a visual id
// (0x21) takes that visual.
//
// Runs until it is killed.
// Our shape builders first: their header's types must not meet GL's APIENTRY.
#include "shapes/shapes.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const float kSizeFactor = 0.333333343267440796f;
const long kFrameNs = 33L * 1000000L;

long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void SleepUntil(long long ns) {
  timespec ts{(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {}
}

void SetUpLighting() {
  const GLfloat modelAmbient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  const GLfloat black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
  const GLfloat spot[3] = {0, 0, -1}, matAmbient[4] = {0.7f, 0.7f, 0.7f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, modelAmbient);
  glLightModelf(GL_LIGHT_MODEL_LOCAL_VIEWER, 0.0f);
  glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 0.0f);
  glLightfv(GL_LIGHT0, GL_AMBIENT, black);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_SPECULAR, white);
  glLightfv(GL_LIGHT0, GL_SPOT_DIRECTION, spot);
  glLightf(GL_LIGHT0, GL_SPOT_EXPONENT, 0.0f);
  glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180.0f);
  glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1.0f);
  glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 0.0f);
  glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, 0.0f);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, matAmbient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
}

void WaitForMap(Display* dpy, Window w) {
  XEvent e;
  do XWindowEvent(dpy, w, StructureNotifyMask, &e);
  while (e.type != MapNotify);
}

}  // namespace

int main(int argc, char** argv) {
  bool sphere = false, lit = false, defaultVisual = true;
  unsigned long visualId = 0;
  int size = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--style"))
      sphere = !std::strcmp(argv[i + 1], "sphere");
    else if (!std::strcmp(argv[i], "--lit"))
      lit = std::atoi(argv[i + 1]) != 0;
    else if (!std::strcmp(argv[i], "--size"))
      size = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--visual")) {
      defaultVisual = std::strcmp(argv[i + 1], "chosen") != 0;
      if (std::strcmp(argv[i + 1], "default") && defaultVisual) visualId = std::strtoul(argv[i + 1], nullptr, 0);
    }
  }

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "ref_saver: no display\n");
    return 1;
  }
  int screen = DefaultScreen(dpy);
  Window root = RootWindow(dpy, screen);
  const int W = DisplayWidth(dpy, screen), H = DisplayHeight(dpy, screen);

  int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                 8,        GLX_DEPTH_SIZE,   16,           0};
  XVisualInfo* vi = nullptr;
  if (defaultVisual) {
    XVisualInfo tmpl{};
    tmpl.visualid = visualId ? visualId : XVisualIDFromVisual(DefaultVisual(dpy, screen));
    int n = 0, rgba = 0, db = 0, depth = 0;
    vi = XGetVisualInfo(dpy, VisualIDMask, &tmpl, &n);
    if (vi &&
        !(glXGetConfig(dpy, vi, GLX_RGBA, &rgba) == 0 && rgba && glXGetConfig(dpy, vi, GLX_DOUBLEBUFFER, &db) == 0 &&
          db && glXGetConfig(dpy, vi, GLX_DEPTH_SIZE, &depth) == 0 && depth >= 16)) {
      XFree(vi);
      vi = nullptr;
    }
  }
  if (!vi) vi = glXChooseVisual(dpy, screen, attrs);
  if (!vi) {
    std::fprintf(stderr, "ref_saver: no GLX visual\n");
    return 1;
  }
  Colormap cmap = XCreateColormap(dpy, root, vi->visual, AllocNone);

  XSetWindowAttributes top{};
  top.override_redirect = True;
  top.background_pixel = BlackPixel(dpy, screen);
  top.border_pixel = 0;
  top.colormap = cmap;
  top.event_mask = StructureNotifyMask | KeyPressMask | ButtonPressMask;
  Window saver = XCreateWindow(dpy, root, 0, 0, W, H, 0, vi->depth, InputOutput, vi->visual,
                               CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &top);
  XStoreName(dpy, saver, "Reference Saver");
  XMapRaised(dpy, saver);
  WaitForMap(dpy, saver);
  XSetInputFocus(dpy, saver, RevertToParent, CurrentTime);

  const double k = size * (double)kSizeFactor;
  const int w = (int)((W / 4) * k), h = (int)((H / 3) * k);
  XSetWindowAttributes child{};
  child.background_pixel = BlackPixel(dpy, screen);
  child.border_pixel = 0;
  child.colormap = cmap;
  child.event_mask = StructureNotifyMask;
  Window display = XCreateWindow(dpy, saver, (W - w) / 2, (H - h) / 2, w, h, 0, vi->depth, InputOutput, vi->visual,
                                 CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &child);
  XStoreName(dpy, display, "Reference Display");
  XMapWindow(dpy, display);
  WaitForMap(dpy, display);

  GLXContext ctx = glXCreateContext(dpy, vi, nullptr, True);
  glXMakeCurrent(dpy, display, ctx);
  if (lit) SetUpLighting();
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 1);
  glColor3ub(255, 255, 255);
  glNewList(1, GL_COMPILE);
  if (sphere)
    BuildSphere();
  else
    BuildCube();
  glEndList();
  glCullFace(GL_BACK);
  glEnable(GL_CULL_FACE);

  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(55.0, (double)w / (double)h, 2.0, 12.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(0, 0, 6, 0, 0, 0, 0, 1, 0);
  const GLfloat lightPos[4] = {-3, 5, 9, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, lightPos);

  float ax = 0, ay = 0, az = 0;
  // The start: a pseudo-random place inside the free range.
  srand((unsigned)getpid());
  float x = (float)(rand() % (W - w + 1)), y = (float)(rand() % (H - h + 1));
  float sx = 2.0f, sy = 2.0f;

  long long deadline = NowNs() + kFrameNs;
  for (;;) {
    SleepUntil(deadline);
    long long now = NowNs();
    deadline += kFrameNs;
    if (deadline <= now) deadline += ((now - deadline) / kFrameNs + 1) * kFrameNs;  // no backlog

    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ax += 3.0f;
    ay += 3.5f;
    az += 2.5f;
    if (ax > 360.0f) ax -= 360.0f;
    if (ay > 360.0f) ay -= 360.0f;
    if (az > 360.0f) az -= 360.0f;
    glPushMatrix();
    if (sphere) glRotatef(23.4f, 0, 0, 1);
    glRotatef(ax, 1, 0, 0);
    glRotatef(ay, 0, 1, 0);
    glRotatef(az, 0, 0, 1);
    if (sphere) glRotatef(90.0f, 1, 0, 0);
    glCallList(1);
    glPopMatrix();

    XMoveWindow(dpy, display, (int)x, (int)y);
    x += sx;
    y += sy;
    if (w + x > W)
      x = (float)(W - w), sx = -sx;
    else if (x < 0)
      x = 0, sx = -sx;
    if (h + y > H)
      y = (float)(H - h), sy = -sy;
    else if (y < 0)
      y = 0, sy = -sy;

    glFinish();
    glXSwapBuffers(dpy, display);
  }
}
