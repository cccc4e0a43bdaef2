// align/simd.hpp: what the vector kernels of this module ask of the processor.
//
// Owns:     DUNAL_SSE41 (defined where the kernels can be compiled), DUNAL_SSE41_TARGET
//           (the attribute of a function using SSE4.1 in an otherwise baseline build),
//           processor_has_sse41.
// Uses:     nothing.
// Threads:  processor_has_sse41 asks the processor once, thread-safely.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DUNAL_SSE41 1
#define DUNAL_SSE41_TARGET __attribute__((target("sse4.1")))

namespace dunal {

inline bool processor_has_sse41() {
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
}

}  // namespace dunal
#endif
