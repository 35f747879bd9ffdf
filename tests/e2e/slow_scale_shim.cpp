// LD_PRELOAD shim for tests: gluScaleImage sleeps WF_SLOW_SCALE_MS first, as
// a scale of a very large picture would take.
#include <GL/glu.h>
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

extern "C" GLint gluScaleImage(GLenum format, GLsizei wIn, GLsizei hIn, GLenum typeIn, const void* dataIn,
                               GLsizei wOut, GLsizei hOut, GLenum typeOut, GLvoid* dataOut) {
  using Fn = GLint (*)(GLenum, GLsizei, GLsizei, GLenum, const void*, GLsizei, GLsizei, GLenum, GLvoid*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "gluScaleImage"));
  if (const char* ms = std::getenv("WF_SLOW_SCALE_MS")) {
    long n = std::atol(ms);
    struct timespec ts = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }
  return real ? real(format, wIn, hIn, typeIn, dataIn, wOut, hOut, typeOut, dataOut) : GLU_INVALID_OPERATION;
}
