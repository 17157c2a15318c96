// Everything a program of the application uses from this library: the exported classes,
// InitKorDLLs, the engine interface, and the Win32 and framework subsets they stand on.
#pragma once

#include "framework/framework.h"
#include "module/KorDLLs.h"
#include "registry/CRegKey.h"
#include "registry/CRegistry.h"
#include "registry/CVLKeySecurity.h"
#include "win32/win32.h"
