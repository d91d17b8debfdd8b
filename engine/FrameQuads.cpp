// Four frames at once, where the processor has AVX and a tick falls on every
// frame: a tick group (TickGroups.cpp) is then exactly four frames, and the
// output path of those frames depends on the audio only through the group's
// tick results and the previous frame's state. A vector holds one channel's
// four frames. Same bits as the plain frame loop of VelloranCore.cpp.
// The helpers of FrameMath.h take and return 256-bit vectors here, each of
// them inlined into the one AVX function: no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstring>
#include <type_traits>
#include <limits>

#include "BlockValues.h"
#include "FrameMath.h"
#include "Kernel.h"
#include "NetworkMath.h"
#include "VelloranCore.h"

#if VELLORAN_AVX_KERNEL
namespace velloran {

using namespace tuning;
using namespace network;
using namespace frame;

namespace {

using Quad = double __attribute__((vector_size(32)));
using FloatQuad = float __attribute__((vector_size(16)));
using SeedQuad = std::uint32_t __attribute__((vector_size(16)));
using SignedQuad = std::int32_t __attribute__((vector_size(16)));

// Four floats or 32-bit integers widened to doubles in one instruction: g++ 12
// makes two halves of the generic conversion.
template <typename Narrow>
[[gnu::target("avx"), gnu::always_inline]] inline Quad widen(const Narrow& x) {
#if defined(__clang__)
    return __builtin_convertvector(x, Quad);
#else
    if constexpr (std::is_same_v<Narrow, FloatQuad>)
        return __builtin_ia32_cvtps2pd256(x);
    else
        return __builtin_ia32_cvtdq2pd256(x);
#endif
}

template <typename Sample>
[[gnu::target("avx"), gnu::always_inline]] inline Quad loadFrames(const Sample* p) {
    if constexpr (sizeof(Sample) == sizeof(float)) {
        FloatQuad v;
        std::memcpy(&v, p, sizeof v);
        return widen(v);
    } else {
        Quad v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <typename Vector>
[[gnu::target("avx"), gnu::always_inline]] inline void storeFrames(void* p, const Vector& v) {
    std::memcpy(p, &v, sizeof v);
}

// Four seeds as doubles, exactly: moved into signed range, converted, moved back.
[[gnu::target("avx"), gnu::always_inline]] inline Quad seedValues(const SeedQuad& seeds) {
    const SignedQuad centred = reinterpret_cast<SignedQuad>(seeds ^ 0x80000000u);
    return widen(centred) + 2147483648.0;
}

// guardInput of VelloranCore.cpp, per lane; `seeds` holds each lane's seed as
// a double. Not an AVX function, so the result comes back through `out`.
template <typename Vector>
[[gnu::always_inline]] inline void guardLanes(Vector& out, const Vector& x, const Vector& seeds) {
    const Vector magnitude = absolute(x);
    const auto replace = (magnitude < tuning::denormalThreshold) |
                         ~(magnitude <= std::numeric_limits<double>::max());
    out = choose(replace, seeds * tuning::denormalSeedScale, x);
}

// Both generators in one vector, the left seed in lane 0 and the right one in
// lane 1 (stepSeeds, both at once): two steps of both lanes, the right lane
// taking the second where the seeds come close; the left lane's second step
// is the next frame's and is dropped.
[[gnu::target("avx"), gnu::always_inline]] inline SeedQuad stepSeedPair(const SeedQuad& seeds) {
    const SeedQuad once = ditherStep(seeds);
    const SeedQuad twice = ditherStep(once);
    const SeedQuad left = __builtin_shufflevector(once, once, 0, 0, 2, 3);
    const SignedQuad rightLane{0, -1, 0, 0};
    return (seedsClose(left, once) & rightLane) ? twice : once;
}

// Lanes moved up by one, `first` into lane 0: each frame's predecessor.
[[gnu::target("avx"), gnu::always_inline]] inline Quad afterPrevious(double first, const Quad& values) {
    const Quad previous{first, first, first, first};
    return __builtin_shufflevector(previous, values, 0, 4, 5, 6);
}

} // namespace

template <typename Sample, bool addDither>
[[gnu::target("avx")]] int VelloranCore::runFrameQuads(TickGroups& groups, const BlockValues& v, const Sample* inL,
                                                       const Sample* inR, Sample* outL, Sample* outR,
                                                       int frames) noexcept {
    int done = 0;
    for (; frames - done >= 4; done += 4)
        runFrameQuad<Sample, addDither>(groups, v, inL + done, inR + done, outL + done, outR + done);
    return done;
}

template <typename Sample, bool addDither>
[[gnu::target("avx"), gnu::always_inline]] inline void VelloranCore::runFrameQuad(TickGroups& groups, const BlockValues& v,
                                                       const Sample* inL, const Sample* inR, Sample* outL,
                                                       Sample* outR) noexcept {
    // The group's reads and mixes need nothing of its frames: they come first,
    // so that no value of the frames is kept across the calls.
    mixFeedbackQuad(groups);
    const bool earlyGrouped = mixEarlyQuad(groups);

    // The generators run ahead: frame k guards its input and steps the walks
    // with seeds[k], and dithers with seeds[k + 1] (left, right in lanes 0, 1).
    SeedQuad seeds[5];
    seeds[0] = SeedQuad{ditherSeedL, ditherSeedR, 0, 0};
    for (int k = 0; k < 4; ++k) seeds[k + 1] = stepSeedPair(seeds[k]);
    auto leftAndRight = [](const SeedQuad (&s)[5], int first, SeedQuad& left, SeedQuad& right) {
        const SeedQuad firstTwo = __builtin_shufflevector(s[first], s[first + 1], 0, 4, 1, 5);
        const SeedQuad lastTwo = __builtin_shufflevector(s[first + 2], s[first + 3], 0, 4, 1, 5);
        left = __builtin_shufflevector(firstTwo, lastTwo, 0, 1, 4, 5);
        right = __builtin_shufflevector(firstTwo, lastTwo, 2, 3, 6, 7);
    };
    SeedQuad guardSeedsL;
    SeedQuad guardSeedsR;
    leftAndRight(seeds, 0, guardSeedsL, guardSeedsR);

    // Guard and tick sums: every frame ticks, so only the first frame adds to
    // a sum left from before.
    const Quad guardValuesL = seedValues(guardSeedsL);
    const Quad guardValuesR = seedValues(guardSeedsR);
    Quad inputL;
    Quad inputR;
    guardLanes(inputL, loadFrames(inL), guardValuesL);
    guardLanes(inputR, loadFrames(inR), guardValuesR);
    const Quad sumL = Quad{tickSumL, 0.0, 0.0, 0.0} + inputL * v.tickIncrement;
    const Quad sumR = Quad{tickSumR, 0.0, 0.0, 0.0} + inputR * v.tickIncrement;

    // The rest of the group's four ticks, as runGroupedTick takes them one by one.
    if (!earlyGrouped) {
        for (int k = 0; k < 4; ++k) {
            tickSumL = sumL[k];
            tickSumR = sumR[k];
            groups.earlyOut[k] = runEarlyNetwork();
        }
    }
    Walks walks{feedbackDrift, driftCount, regenGain, regenCount};
    Quad offsetsL;
    Quad offsetsR;
    walkOffsets(offsetsL, guardValuesL);
    walkOffsets(offsetsR, guardValuesR);
    for (int k = 0; k < 4; ++k) {
        groups.sums[k] = {sumL[k], sumR[k]};
        frame::stepWalks(walks, FormedOffsets{offsetsL[k], offsetsR[k]}, sumL[k], sumR[k], v.regenBase);
        groups.walk[k] = {walks.drift, walks.gain};
        groups.in[k] = {sumL[k] - groups.earlyOut[k].left, sumR[k] - groups.earlyOut[k].right};
    }
    feedbackDrift = walks.drift;
    driftCount = walks.driftCount;
    regenGain = walks.gain;
    regenCount = walks.regenCount;
    // Every cell is at its length: the check only moves on.
    lengthCheckCell += lengthCheckCell < earlyCellCount - 4 ? 4 : 4 - earlyCellCount;
    if (earlyGrouped) storeEarlyInputs(groups);
    injectFeedbackQuad(groups);
    tickSumL = 0.0;
    tickSumR = 0.0;
    tickPhase = 0.0;

    // The tick results, and the history each frame reconstructs from.
    const auto& early = groups.earlyOut;
    const Quad earlyL{early[0].left, early[1].left, early[2].left, early[3].left};
    const Quad earlyR{early[0].right, early[1].right, early[2].right, early[3].right};
    Quad finalL;
    Quad finalR;
    std::memcpy(&finalL, groups.finalL[0], sizeof finalL);
    std::memcpy(&finalR, groups.finalR[0], sizeof finalR);
    const Quad newestL = earlyL + networkOutputWeight * finalL;
    const Quad newestR = earlyR + networkOutputWeight * finalR;
    double* const history = tickHistory.data();
    const Quad middleL = afterPrevious(history[0], newestL);
    const Quad middleR = afterPrevious(history[1], newestR);
    const Quad oldestL = afterPrevious(history[2], middleL);
    const Quad oldestR = afterPrevious(history[3], middleR);
    const double phase = 0.0;  // each frame's tick has just set it
    Quad wL;
    Quad wR;
    reconstructLanes(wL, newestL, middleL, oldestL, phase);
    reconstructLanes(wR, newestR, middleR, oldestR, phase);
    storePair(history, __builtin_shufflevector(newestL, newestR, 3, 7));
    storePair(history + 2, __builtin_shufflevector(newestL, newestR, 2, 6));
    storePair(history + 4, __builtin_shufflevector(newestL, newestR, 1, 5));

    // The two-sample average (the only stage at these rates): frames whose
    // position is even write slot 0. Each frame sums the ring in slot order.
    if (averagePosition > 31) averagePosition = 0;
    const bool oddFirst = (averagePosition & 1) != 0;
    averagePosition = ((averagePosition + 3) & 31) + 1;
    double* const ring = averageRings.ring2.data();
    const Quad pairedL{wL[0], wL[0], wL[2], wL[2]};
    const Quad pairedR{wR[0], wR[0], wR[2], wR[2]};
    // The other slot: the ring's value before the group, then the odd frames'.
    const int untouched = oddFirst ? 0 : 2;
    const Quad otherL{ring[untouched], wL[1], wL[1], wL[3]};
    const Quad otherR{ring[untouched + 1], wR[1], wR[1], wR[3]};
    const Quad averagedL = ((0.0 + (oddFirst ? otherL : pairedL)) + (oddFirst ? pairedL : otherL)) * 0.5;
    const Quad averagedR = ((0.0 + (oddFirst ? otherR : pairedR)) + (oddFirst ? pairedR : otherR)) * 0.5;
    const double ringAfter[4] = {oddFirst ? wL[3] : wL[2], oddFirst ? wR[3] : wR[2],
                                 oddFirst ? wL[2] : wL[3], oddFirst ? wR[2] : wR[3]};
    std::memcpy(ring, ringAfter, sizeof ringAfter);

    // Slew blend, mix, dither and store.
    Quad wetL;
    Quad wetR;
    slewBlendLanes(wetL, wL, averagedL, afterPrevious(lastAverage[0], averagedL), v.overallScale);
    slewBlendLanes(wetR, wR, averagedR, afterPrevious(lastAverage[1], averagedR), v.overallScale);
    lastAverage = {averagedL[3], averagedR[3]};
    Quad mixedL;
    Quad mixedR;
    mixLanes(mixedL, wetL, inputL, v.wetGain, v.dryGain);
    mixLanes(mixedR, wetR, inputR, v.wetGain, v.dryGain);
    ditherSeedL = seeds[4][0];
    ditherSeedR = seeds[4][1];
    if constexpr (addDither) {
        SeedQuad noiseSeedsL;
        SeedQuad noiseSeedsR;
        leftAndRight(seeds, 1, noiseSeedsL, noiseSeedsR);
        const Quad roundedL = widen(__builtin_convertvector(mixedL, FloatQuad));
        const Quad roundedR = widen(__builtin_convertvector(mixedR, FloatQuad));
        storeFrames(outL, ditherLanes<Quad, FloatQuad>(mixedL, roundedL, seedValues(noiseSeedsL)));
        storeFrames(outR, ditherLanes<Quad, FloatQuad>(mixedR, roundedR, seedValues(noiseSeedsR)));
    } else {
        storeFrames(outL, mixedL);
        storeFrames(outR, mixedR);
    }
}

template int VelloranCore::runFrameQuads<float, true>(TickGroups&, const BlockValues&, const float*,
                                                      const float*, float*, float*, int) noexcept;
template int VelloranCore::runFrameQuads<double, false>(TickGroups&, const BlockValues&, const double*,
                                                        const double*, double*, double*, int) noexcept;

} // namespace velloran
#endif
