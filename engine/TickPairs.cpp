// The tick-pair kernels: two consecutive ticks of the feedback network at
// once, with the same bits as the plain path of VelloranCore.cpp, in SSE2
// (every x86-64 and the x86 build) and, where the processor has it, AVX.
#include <array>

#include "Kernel.h"
#include "NetworkMath.h"
#include "VelloranCore.h"

#if VELLORAN_AVX_KERNEL
#include <immintrin.h>
#endif

namespace velloran {

using namespace tuning;
using namespace network;

// Here a vector holds one channel at two ticks.
void VelloranCore::mixFeedbackPair(FeedbackPair& mix) noexcept {
    const std::uint32_t t = feedTick;
    double* const lineL = feedLineL.data();
    double* const lineR = feedLineR.data();
    Pair yL[6];
    Pair yR[6];
#pragma GCC unroll 6
    for (int s = 0; s < feedRowCount; ++s) {
        Pair xL[6];
        Pair xR[6];
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) {
            xL[k] = loadPair(lineL + feedReadSlot(leftFeedCell(s, k), t));
            xR[k] = loadPair(lineR + feedReadSlot(rightFeedCell(s, k), t));
        }
        mixSix(xL, yL);
        mixSix(xR, yR);
        if (s < feedRowCount - 1) {
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                storePair(lineL + feedWriteSlot(leftFeedCell(s + 1, k), t), yL[k]);
                storePair(lineR + feedWriteSlot(rightFeedCell(s + 1, k), t), yR[k]);
            }
        }
    }
    for (int k = 0; k < 6; ++k) {
        mix.left[k] = yL[k];
        mix.right[k] = yR[k];
    }
}

#if VELLORAN_AVX_KERNEL
// The same reads, mixes and writes with both channels of both ticks in one
// 256-bit vector (left t, left t + 1, right t, right t + 1): AVX adds and
// subtracts round exactly as the SSE2 ones, lane for lane.
__attribute__((target("avx"))) void VelloranCore::mixFeedbackPairAvx(FeedbackPair& mix) noexcept {
    using Quad = double __attribute__((vector_size(32)));
    const std::uint32_t t = feedTick;
    double* const lineL = feedLineL.data();
    double* const lineR = feedLineR.data();
    Quad y[6];
#pragma GCC unroll 6
    for (int s = 0; s < feedRowCount; ++s) {
        Quad x[6];
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) {
            const double* left = lineL + feedReadSlot(leftFeedCell(s, k), t);
            const double* right = lineR + feedReadSlot(rightFeedCell(s, k), t);
            x[k] = reinterpret_cast<Quad>(_mm256_loadu2_m128d(right, left));
        }
        mixSix(x, y);
        if (s < feedRowCount - 1) {
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                double* left = lineL + feedWriteSlot(leftFeedCell(s + 1, k), t);
                double* right = lineR + feedWriteSlot(rightFeedCell(s + 1, k), t);
                _mm256_storeu2_m128d(right, left, reinterpret_cast<__m256d>(y[k]));
            }
        }
    }
    for (int k = 0; k < 6; ++k) {
        mix.left[k] = Pair{y[k][0], y[k][1]};
        mix.right[k] = Pair{y[k][2], y[k][3]};
    }
}
#endif

void VelloranCore::injectFeedbackPair(const FeedbackPair& mix, Walk first, Walk second,
                                      TickOutput inFirst, TickOutput inSecond) noexcept {
    const std::uint32_t t = feedTick;
    // Tick t injects the stored feedback values, tick t + 1 the ones that
    // tick t's final mixes make of them.
    Pair fbL[6];
    Pair fbR[6];
    fbL[0] = Pair{feedbackL[0], (mix.right[0][0] + previousFinalR) * 0.5};
    fbR[0] = Pair{feedbackR[0], (mix.left[0][0] + previousFinalL) * 0.5};
    for (int k = 1; k < 6; ++k) {
        fbL[k] = Pair{feedbackL[k], mix.right[k][0]};
        fbR[k] = Pair{feedbackR[k], mix.left[k][0]};
    }
    const Pair g{first.gain, second.gain};
    const Pair drift{first.drift, second.drift};
    const Pair inL{inFirst.left, inSecond.left};
    const Pair inR{inFirst.right, inSecond.right};
    double* const lineL = feedLineL.data();
    double* const lineR = feedLineR.data();
    storePair(lineL + feedWriteSlot(leftFeedCell(0, 0), t), (fbL[1] + drift) * g + inL);
    storePair(lineR + feedWriteSlot(rightFeedCell(0, 0), t), (fbR[1] + drift) * g + inR);
#pragma GCC unroll 4
    for (int k = 1; k < 5; ++k) {
        storePair(lineL + feedWriteSlot(leftFeedCell(0, k), t), fbL[k + 1] * g + inL);
        storePair(lineR + feedWriteSlot(rightFeedCell(0, k), t), fbR[k + 1] * g + inR);
    }
    storePair(lineL + feedWriteSlot(leftFeedCell(0, 5), t), fbL[0] * g + inL);
    storePair(lineR + feedWriteSlot(rightFeedCell(0, 5), t), fbR[0] * g + inR);

    feedbackR[0] = (mix.left[0][1] + mix.left[0][0]) * 0.5;
    feedbackL[0] = (mix.right[0][1] + mix.right[0][0]) * 0.5;
    previousFinalL = mix.left[0][1];
    previousFinalR = mix.right[0][1];
    for (int k = 1; k < 6; ++k) {
        feedbackR[k] = mix.left[k][1];
        feedbackL[k] = mix.right[k][1];
    }
    feedTick = t + 2;
    // Slot 0 of a ring is written only when t is a multiple of its size (8 at least).
    if ((t & 7u) == 0) refreshFeedbackSpares(t);
}

namespace {

// The cells in ascending ring size, for the spare slots.
constexpr std::array<int, feedCellCount> feedCellsBySize = [] {
    std::array<int, feedCellCount> cells{};
    for (int c = 0; c < feedCellCount; ++c) cells[c] = c;
    for (int i = 1; i < feedCellCount; ++i)
        for (int j = i; j > 0 && feedRingSize[cells[j]] < feedRingSize[cells[j - 1]]; --j) {
            const int swap = cells[j];
            cells[j] = cells[j - 1];
            cells[j - 1] = swap;
        }
    return cells;
}();

} // namespace

// The spare slot after a ring repeats its slot 0 wherever slot 0 was written
// at tick `tick` (every ring for tick 0), so a pair read across the ring's end
// is one load.
void VelloranCore::refreshFeedbackSpares(std::uint32_t tick) noexcept {
    for (int c : feedCellsBySize) {
        if ((tick & static_cast<std::uint32_t>(feedRingSize[c] - 1)) != 0) break;
        const std::size_t slot = static_cast<std::size_t>(feedRingOffset[c]);
        feedLineL[slot + feedRingSize[c]] = feedLineL[slot];
        feedLineR[slot + feedRingSize[c]] = feedLineR[slot];
    }
}

} // namespace velloran
