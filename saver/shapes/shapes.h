// The shapes: each a builder that emits immediate-mode calls into the display
// list the caller has opened, and a row of ShapeTable that says how it is
// offered and drawn.
#pragma once
#include <windows.h>

// The shape, kept in "Style"; also the item index in the dialog's shape list
// and the row of ShapeTable. Compared as an unsigned number: ShapeCount and
// anything above selects no shape.
typedef enum ShapeKind {
  ShapeCube = 0,
  ShapeSphere = 1,
  ShapePlate = 2,
  ShapeCylinder = 3,
  ShapeCount
} ShapeKind;

typedef struct ShapeEntry {
  LPCSTR dialogText;    // its item in the dialog's shape list
  void (*build)(void);  // emits its geometry
  BOOL culled;          // closed, so back faces are culled; an open one shows its inside
  BOOL poleUpright;     // turned to stand on its poles, tilted like a globe
} ShapeEntry;

extern const ShapeEntry ShapeTable[ShapeCount];

// The row of a stored style, or NULL when it names no shape.
const ShapeEntry* FindShape(DWORD style);

void BuildCube(void);
void BuildPlate(void);
void BuildSphere(void);
void BuildCylinder(void);
