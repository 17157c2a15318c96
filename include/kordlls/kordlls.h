// Everything a program of the application uses from this library: the exported classes,
// InitKorDLLs, the engine interface, and the Win32 and framework subsets they stand on.
#pragma once

#include "buffer/CBuffer.h"
#include "features/CTypeFeatures.h"
#include "framework/framework.h"
#include "log/CCommonLog.h"
#include "module/CDll.h"
#include "module/CKorZepDll.h"
#include "module/KorDLLs.h"
#include "module/engine/KorZep.h"
#include "module/engine/ZepWire.h"
#include "port/CZEPVLport.h"
#include "text/CLFStr.h"
#include "text/CStrDelim.h"
#include "text/CStrSemiKeys.h"
#include "text/CStrSemicol.h"
#include "registry/CRegKey.h"
#include "registry/CRegistry.h"
#include "registry/CVLKeySecurity.h"
#include "win32/win32.h"
