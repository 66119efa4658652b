// PELORIN_UNDER_ASAN is defined when the tests are built with AddressSanitizer,
// by g++ or by clang: tests that limit the address space must skip then, since
// the sanitizer reserves more than any such limit allows.
#ifndef PELORIN_TESTS_UNDERSANITIZER_H
#define PELORIN_TESTS_UNDERSANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_UNDER_ASAN 1
#endif
#endif

#endif
