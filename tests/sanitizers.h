// What the tests need to know of the sanitizers a build runs under.
#pragma once

// The address sanitizer aborts on an impossible allocation instead of failing it.
#if defined(__SANITIZE_ADDRESS__)
#define VOREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOREL_ASAN 1
#endif
#endif
