// The texture: the picked bitmap scaled to power-of-two sides and handed to
// GL as the context's one 2D texture.
#include "render/render.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <stdlib.h>

#include "image/image.h"

// The smallest power of two not below size; 0 past what GL sizes can hold.
static SIZE_T TextureSide(LONG size) {
  SIZE_T side = 1;
  while (side < (SIZE_T)size && side < 0x40000000) side <<= 1;
  return side >= (SIZE_T)size ? side : 0;
}

void UploadTexture(LPCSTR name) {
  TextureImage = LoadBitmapFile(name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  if (TextureImage != NULL) {
    SIZE_T tw = TextureSide(TextureImage->width);
    SIZE_T th = TextureSide(TextureImage->height);
    void* buffer = NULL;
    if (tw != 0 && th != 0 && tw <= (SIZE_T)-1 / 3 / th) buffer = LocalAlloc(LMEM_FIXED, tw * th * 3);
    if (buffer == NULL) {
      // No room for the scaled copy: no texture, and nothing left half-owned.
      free(TextureImage->pixels);
      free(TextureImage);
      TextureImage = NULL;
    } else {
      glPixelStorei(GL_PACK_ALIGNMENT, 1);  // gluScaleImage writes with the pack rules
      // Our scaler gives gluScaleImage's texels, in a fraction of its time;
      // GLU remains for when the scaler has no memory for its tables.
      if (!ScaleTextureImage(TextureImage->pixels, TextureImage->width, TextureImage->height, (BYTE*)buffer,
                             (LONG)tw, (LONG)th))
        gluScaleImage(GL_RGB, TextureImage->width, TextureImage->height, GL_UNSIGNED_BYTE, TextureImage->pixels,
                      (GLint)tw, (GLint)th, GL_UNSIGNED_BYTE, buffer);
      glTexImage2D(GL_TEXTURE_2D, 0, 3, (GLsizei)tw, (GLsizei)th, 0, GL_RGB, GL_UNSIGNED_BYTE, buffer);
      free(TextureImage->pixels);
      TextureImage->pixels = (BYTE*)buffer;
      // The record describes the buffer it holds from now on.
      TextureImage->width = (LONG)tw;
      TextureImage->height = (LONG)th;
    }
  }

  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}
