// The class framework subset this project stands on.
#pragma once

#include "CString.h"
#include "extmodule.h"
#include "memory.h"
