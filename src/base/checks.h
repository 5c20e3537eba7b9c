// Internal consistency checks that cost a branch per call on hot paths: compiled into the
// sanitizer build (ZARVO_CHECKS), where a failed check aborts with its place, and out of the
// release build.
#pragma once

#if defined(ZARVO_CHECKS)
#include <cstdio>
#include <cstdlib>
#define ZARVO_CHECK(condition)                                                                 \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
#else
#define ZARVO_CHECK(condition) ((void)0)
#endif
