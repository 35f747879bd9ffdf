// LD_PRELOAD shim for tests: glTexImage2D sleeps WF_SLOW_UPLOAD_MS first, as
// loading, scaling and uploading a very large picture would take. With
// WF_SLOW_UPLOAD_MARK it first creates that file, so a test knows the
// program is inside the upload.
#include <GL/gl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <time.h>

#include <cstdlib>

extern "C" void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                             GLenum format, GLenum type, const void* pixels) {
  using Fn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glTexImage2D"));
  if (const char* mark = std::getenv("WF_SLOW_UPLOAD_MARK")) {
    int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  if (const char* ms = std::getenv("WF_SLOW_UPLOAD_MS")) {
    long n = std::atol(ms);
    struct timespec ts = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {}
  }
  if (real) real(target, level, internal, w, h, border, format, type, pixels);
}
