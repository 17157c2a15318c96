// For a test that needs a server of the machine (an SNMP agent, cupsd): skipped when its
// programs are not installed, and failed, with why, when they are and it did not start;
// a test must never pass green without having run. server has installed(), started()
// and why().
#pragma once

#include <gtest/gtest.h>

#define REQUIRE_STARTED(server)                            \
    do {                                                   \
        if (!(server).installed()) {                       \
            GTEST_SKIP() << (server).why();                \
        }                                                  \
        ASSERT_TRUE((server).started()) << (server).why(); \
    } while (false)
