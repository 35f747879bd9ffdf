// PNG and JPEG files for the bitmap loader (image.cpp), decoded into its record.
#pragma once
#include "image/image.h"

BOOL IsPngSignature(const BYTE* head, ULONGLONG length);
BOOL IsJpegSignature(const BYTE* head, ULONGLONG length);
// Decode the file behind mapping, fileSize bytes long. On failure return
// null with the loader's message for it in *message.
RgbImage* DecodePngFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message);
RgbImage* DecodeJpegFile(HANDLE mapping, ULONGLONG fileSize, LPCSTR* message);
