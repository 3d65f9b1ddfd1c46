// Marks for AddressSanitizer on memory the program manages itself (its
// own pools and arenas): what is poisoned is reported when touched.  Both
// do nothing in a build without the sanitizer.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define LUM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUM_ASAN 1
#endif
#endif

#ifdef LUM_ASAN
#include <sanitizer/asan_interface.h>
#define LUM_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define LUM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define LUM_POISON(p, n) ((void)(p), (void)(n))
#define LUM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
