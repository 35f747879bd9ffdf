#pragma once
#include "windows.h"
#include "win/comdlg.h"
