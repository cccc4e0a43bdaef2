// align/simd.hpp: what the vector kernels ask of the processor.
//
// Owns:     DUNAL_SSE2 (the 128-bit integer operations of the scan can be compiled),
//           DUNAL_SSE41 (the SSE4.1 kernels can be compiled), DUNAL_SSE41_TARGET (the
//           attribute of a function using SSE4.1 in an otherwise baseline build),
//           processor_has_sse41; on x86 also DUNAL_AVX2 (the AVX2 kernels can be
//           compiled), DUNAL_AVX2_TARGET and processor_has_avx2.
// Uses:     the x86 intrinsics headers on x86; elsewhere SIMDe's SSE4.1 header with its
//           native aliases, so the same _mm_ code compiles to the processor's own vector
//           instructions (NEON on aarch64). Without SIMDe there (or with DUNAL_NO_SIMDE
//           defined), neither macro is defined and the callers keep their scalar code.
// Threads:  processor_has_sse41 and processor_has_avx2 ask the processor once, thread-safely.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#if defined(__SSE2__)
#define DUNAL_SSE2 1
#endif
#define DUNAL_SSE41 1
#define DUNAL_SSE41_TARGET __attribute__((target("sse4.1")))
#define DUNAL_AVX2 1
#define DUNAL_AVX2_TARGET __attribute__((target("avx2")))

namespace dunal {

// x86-64 guarantees SSE2 only: the SSE4.1 kernels run where the processor has it.
inline bool processor_has_sse41() {
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
}

// The 256-bit kernels run where the processor (and its system) has AVX2.
inline bool processor_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace dunal

#elif !defined(DUNAL_NO_SIMDE) && __has_include(<simde/x86/sse4.1.h>)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse4.1.h>
#define DUNAL_SSE2 1
#define DUNAL_SSE41 1
#define DUNAL_SSE41_TARGET

namespace dunal {

// SIMDe maps every operation onto what the build's target has (or plain code).
inline bool processor_has_sse41() { return true; }

}  // namespace dunal
#endif
