// The class framework subset this project stands on.
#pragma once

#include "framework/CString.h"
#include "framework/extmodule.h"
#include "framework/memory.h"
