// The Win32 subset this project stands on.
#pragma once

#include "win32/debug.h"
#include "win32/dynlib.h"
#include "win32/errors.h"
#include "win32/export.h"
#include "win32/faults.h"
#include "win32/file.h"
#include "win32/handleapi.h"
#include "win32/paths.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/resource.h"
#include "win32/security.h"
#include "win32/spooler.h"
#include "win32/types.h"
#include "win32/window.h"
#include "win32/wsprintf.h"
