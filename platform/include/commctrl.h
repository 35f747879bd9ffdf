#pragma once
#include "windows.h"
#include "win/commctrl.h"
