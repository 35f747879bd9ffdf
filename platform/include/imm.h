#pragma once
#include "windows.h"
#include "win/imm.h"
