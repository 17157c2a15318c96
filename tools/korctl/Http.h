// cpp-httplib for korctl serve. <resolv.h>, under httplib.h, defines DELETE too: the
// module's access right of that name gives way in the files of the server, which do not
// use it.
#pragma once

#include <kordlls/kordlls.h>

#undef DELETE
#include <httplib.h>
