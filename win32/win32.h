// The Win32 subset this project stands on.
#pragma once

#include "debug.h"
#include "dynlib.h"
#include "errors.h"
#include "export.h"
#include "resource.h"
#include "types.h"
#include "window.h"
#include "wsprintf.h"
