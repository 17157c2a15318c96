// The module's debug trace: one diagnostic text at a time to the debug output, framed as
// a line break, "CZEPVLport::LogIt: ", the message and a line break, in one write.
// It keeps nothing and has no state, so any thread may write through it. Internal to the
// module: not exported.
#pragma once

#include "framework/CString.h"

class CLogIt {
public:
    // Writes nothing.
    CLogIt();
    // Writes message at once.
    explicit CLogIt(CString message);
    virtual ~CLogIt();

    void log(CString message);
};

// Constructed when the module is loaded, destroyed when it is unloaded.
extern CLogIt logMsg;
