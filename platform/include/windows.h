// The Win32 subset that Whirlform runs on (our own declarations).
#pragma once
#include "win/types.h"
#include "win/user.h"
#include "win/kernel.h"
#include "win/gdi.h"
#include "win/wgl.h"
#include "win/registry.h"
