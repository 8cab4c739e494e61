// STATION_UNDER_SANITIZER is defined in builds under a sanitizer, whose
// allocators and address-space use differ from the C library's.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STATION_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define STATION_UNDER_SANITIZER 1
#endif
#endif
