// The four shapes, emitted as immediate-mode calls into the display list
// that the caller has opened.
#pragma once
#include <windows.h>

void BuildCube(void);
void BuildPlate(void);
void BuildSphere(void);
void BuildCylinder(void);
