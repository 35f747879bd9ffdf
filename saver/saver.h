// Everything the saver's subsystems share: their operations and module state.
#pragma once
#include <windows.h>

#include "shell/shell.h"
#include "settings/settings.h"
#include "image/image.h"
#include "render/render.h"
#include "shapes/shapes.h"
#include "display/display.h"
#include "resources/resources.h"
