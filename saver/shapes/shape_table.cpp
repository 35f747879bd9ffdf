// Each shape's row: a new shape is a builder and a row here (and its name in
// ShapeKind).
#include "shapes/shapes.h"

const ShapeEntry ShapeTable[ShapeCount] = {
    /* ShapeCube */ {"立方体", BuildCube, TRUE, FALSE},
    /* ShapeSphere */ {"球", BuildSphere, TRUE, TRUE},
    /* ShapePlate */ {"板", BuildPlate, TRUE, FALSE},
    /* ShapeCylinder */ {"筒", BuildCylinder, FALSE, FALSE},
};

const ShapeEntry* FindShape(DWORD style) { return style < (DWORD)ShapeCount ? &ShapeTable[style] : NULL; }
