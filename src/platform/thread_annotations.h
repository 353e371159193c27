#pragma once

// What a lock guards, said so that clang checks it (-Wthread-safety): a
// member GUARDED_BY(mutex_) is touched only with mutex_ held, a function
// that REQUIRES(mutex_) is called only with it held, one that
// EXCLUDES(mutex_) only without. Other compilers see nothing.

#if defined(__clang__)
#define DIRTALLY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DIRTALLY_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) DIRTALLY_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from their construction to their end.
#define SCOPED_CAPABILITY DIRTALLY_THREAD_ANNOTATION(scoped_lockable)
// A member touched only with the lock held.
#define GUARDED_BY(x) DIRTALLY_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is touched only with the lock held.
#define PT_GUARDED_BY(x) DIRTALLY_THREAD_ANNOTATION(pt_guarded_by(x))
// A function called with the lock held, and returning with it held.
#define REQUIRES(...) DIRTALLY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called without the lock (it takes it itself).
#define EXCLUDES(...) DIRTALLY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the lock, or lets it go.
#define ACQUIRE(...) DIRTALLY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DIRTALLY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that tells the checker the lock is held.
#define ASSERT_CAPABILITY(x) DIRTALLY_THREAD_ANNOTATION(assert_capability(x))
// A function the checker does not look into: its locking is said in words.
#define NO_THREAD_SAFETY_ANALYSIS DIRTALLY_THREAD_ANNOTATION(no_thread_safety_analysis)
