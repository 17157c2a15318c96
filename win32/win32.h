// The Win32 subset this project stands on.
#pragma once

#include "debug.h"
#include "dynlib.h"
#include "errors.h"
#include "export.h"
#include "faults.h"
#include "paths.h"
#include "registry.h"
#include "resource.h"
#include "security.h"
#include "types.h"
#include "window.h"
#include "wsprintf.h"
