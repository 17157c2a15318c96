// What a lock guards, said so that clang checks it (-Wthread-safety, on in every clang
// build of the project): a member or global GUARDED_BY(lock) is read and written only with
// lock held, a function that REQUIRES(lock) is called only with it held, one that
// EXCLUDES(lock) only without it. Locks are the capabilities of checked_mutex.h. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define KORDLLS_THREAD_ATTRIBUTE(attribute) __attribute__((attribute))
#else
#define KORDLLS_THREAD_ATTRIBUTE(attribute)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) KORDLLS_THREAD_ATTRIBUTE(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY KORDLLS_THREAD_ATTRIBUTE(scoped_lockable)

#define GUARDED_BY(lock) KORDLLS_THREAD_ATTRIBUTE(guarded_by(lock))

#define REQUIRES(...) KORDLLS_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KORDLLS_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) KORDLLS_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

#define ACQUIRE(...) KORDLLS_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KORDLLS_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KORDLLS_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

// For the few functions whose locking the analysis cannot follow; each says why.
#define NO_THREAD_SAFETY_ANALYSIS KORDLLS_THREAD_ATTRIBUTE(no_thread_safety_analysis)
