// Whether another thread of this process has gone to sleep, as the kernel sees it: for a
// test that must act only once a thread waits inside a call (a blocking read, a wait on a
// condition), where the call itself shows nothing.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

inline pid_t ThisThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// True while the thread sleeps interruptibly (state S of /proc: a futex, poll or read
// wait); false while it runs, is runnable, or has ended.
inline bool ThreadAsleep(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "pid (name) state ...": the name may hold spaces and parentheses, the last ')' ends it.
    const size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}
