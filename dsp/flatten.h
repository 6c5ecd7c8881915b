#pragma once

// QEL_FLATTEN on a hot function inlines its whole call tree into it. That
// pays in an optimised build; under the sanitizers' instrumentation it costs
// the compiler many minutes and gigabytes, so those builds leave it to the
// inliner.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_FLATTEN
#else
#define QEL_FLATTEN [[gnu::flatten]]
#endif
