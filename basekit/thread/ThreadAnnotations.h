/*
 * Gives clang's lock attributes short names, all routed through one switch macro, so declarations
 * can state which capability a class is, a field is guarded by, or a function needs, takes or
 * releases.
 */
#pragma once

// Clang thread-safety attributes: the lock rules stated where the compiler
// checks them (-Wthread-safety). Other compilers see nothing.
#if defined(__clang__)
#define DVR_THREAD_ANNOTATION(x) __attribute__((x))
#else
// The argument vanishes too, so lock expressions inside it are not compiled here.
#define DVR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DVR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DVR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DVR_THREAD_ANNOTATION(guarded_by(x))
// Guards the data pointed to; GUARDED_BY guards the pointer itself.
#define PT_GUARDED_BY(x) DVR_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) DVR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) DVR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) DVR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DVR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DVR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DVR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) DVR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// After the call the analysis takes x as held, with no release expected.
#define ASSERT_CAPABILITY(x) DVR_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) DVR_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS DVR_THREAD_ANNOTATION(no_thread_safety_analysis)
