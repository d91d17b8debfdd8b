#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define VELLORAN_AU_HAS_MXCSR 1
#endif

namespace velloran::au {

// Flush-to-zero and denormals-are-zero for the lifetime of the guard; the
// previous control word comes back on every exit path. Elsewhere than x86 the
// guard does nothing: the only deliverable of this front-end is x86_64.
class ScopedFlushDenormals {
public:
#if defined(VELLORAN_AU_HAS_MXCSR)
    static constexpr unsigned int flushToZeroBit = 0x8000;        // MXCSR FTZ
    static constexpr unsigned int denormalsAreZeroBit = 0x0040;   // MXCSR DAZ

    ScopedFlushDenormals() noexcept : saved(_mm_getcsr()) {
        _mm_setcsr(saved | flushToZeroBit | denormalsAreZeroBit);
    }
    ~ScopedFlushDenormals() { _mm_setcsr(saved); }

private:
    unsigned int saved;
#else
    ScopedFlushDenormals() noexcept {}
#endif
public:
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

} // namespace velloran::au
