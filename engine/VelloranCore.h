#pragma once

#include <array>
#include <cstdint>

#include "ParameterSet.h"
#include "Tuning.h"

// A faster kernel for processors with AVX, chosen at run time; GCC-compatible
// x86 compilers only.
#if !defined(VELLORAN_AVX_KERNEL)
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELLORAN_AVX_KERNEL 1
#else
#define VELLORAN_AVX_KERNEL 0
#endif
#endif

namespace velloran {

// Which curve turns "Regen" into the regeneration level: the VST and LV2
// plug-ins cube (1 - regen), the Audio Unit squares it. Fixed per engine.
enum class RegenForm { cube, square };

struct BlockValues;

namespace detail {

// Layout of the feedback lines inside the engine: ring sizes are the powers of
// two above each line's used slots, plus one spare slot per ring.
inline constexpr std::array<int, tuning::feedCellCount> feedRingSize = [] {
    std::array<int, tuning::feedCellCount> sizes{};
    for (int c = 0; c < tuning::feedCellCount; ++c) {
        const int need = tuning::feedLength[c / tuning::feedRowCount][c % tuning::feedRowCount] + 1;
        sizes[c] = 1;
        while (sizes[c] < need) sizes[c] *= 2;
    }
    return sizes;
}();

inline constexpr std::array<int, tuning::feedCellCount + 1> feedRingOffset = [] {
    std::array<int, tuning::feedCellCount + 1> offsets{};
    for (int c = 0; c < tuning::feedCellCount; ++c) offsets[c + 1] = offsets[c] + feedRingSize[c] + 1;
    return offsets;
}();

} // namespace detail

// The whole reverb: every delay line and counter lives inside this object
// (about 420 KB), so create it on the heap or hold it inside a heap object.
// Nothing here allocates, locks, throws or does I/O.
class VelloranCore {
public:
    // Constructs cleared, with fixed seeds; call reset() to draw seeds from rand().
    explicit VelloranCore(RegenForm form = RegenForm::cube) noexcept;

    // The two dither seeds a reset starts from.
    struct Seeds {
        std::uint32_t left;
        std::uint32_t right;
    };

    // [never the audio thread] The next two seeds from std::rand(), which may
    // lock and keeps per-thread state: the first two non-zero draws, scaled.
    static Seeds drawSeeds() noexcept;

    // [not while processing] Every line, counter and ring back to its reset
    // value; two new seeds from std::rand(). Parameters are not engine state.
    void reset() noexcept;
    // [not while processing] The same reset with seeds drawn beforehand, so a
    // reset asked for on the audio thread draws nothing there.
    void reset(Seeds seeds) noexcept;

    // [audio thread] Processes `frames` frames; outputs may alias inputs.
    // `params` is read once, before the first frame.
    void processBlock(const float* inL, const float* inR, float* outL, float* outR,
                      int frames, const ParameterSet& params, double sampleRate) noexcept;
    void processBlock(const double* inL, const double* inR, double* outL, double* outR,
                      int frames, const ParameterSet& params, double sampleRate) noexcept;

private:
    friend class VelloranCoreProbe;  // test-only window on the state

    using RandomSource = int (*)();
    static Seeds drawSeedsWith(RandomSource random) noexcept;
    void resetWith(RandomSource random) noexcept;
    void clearState() noexcept;

    struct TickOutput { double left; double right; };
    void checkEarlyLength(int positionIndex, double guardedL, double guardedR) noexcept;
    TickOutput runEarlyNetwork() noexcept;
    TickOutput runFeedbackNetwork(double regenBase, TickOutput earlyOut) noexcept;

    // Both random walks for one tick; returns the drift and gain as updated.
    struct Walk { double drift; double gain; };
    Walk stepWalks(double regenBase) noexcept;
    void advanceLengthCheck() noexcept;
    // Two consecutive ticks t, t + 1 (t even) of the feedback network at once:
    // every read of both ticks lies at least six ticks back, so all reads and
    // mixes come first; only the injection into stage 0 needs the tick sums.
    struct FeedbackPair;
    void mixFeedbackPair(FeedbackPair& mix) noexcept;
#if VELLORAN_AVX_KERNEL
    void mixFeedbackPairAvx(FeedbackPair& mix) noexcept;  // only where the processor has AVX
#endif
    void injectFeedbackPair(const FeedbackPair& mix, Walk first, Walk second,
                            TickOutput inFirst, TickOutput inSecond) noexcept;
    void refreshFeedbackSpares(std::uint32_t tick) noexcept;
    bool earlyLengthsSteady(const BlockValues& v) const noexcept;
    static int framesBetweenTicks(const BlockValues& v) noexcept;

    template <typename Sample, bool addDither>
    void processFrames(const Sample* inL, const Sample* inR, Sample* outL, Sample* outR,
                       int frames, const ParameterSet& params, double sampleRate) noexcept;

    static constexpr int earlyCellCount = tuning::earlyCellCount;
    static constexpr int feedCellCount = tuning::feedCellCount;
    static constexpr int feedRowCount = tuning::feedRowCount;

    RegenForm form;

    // Early diffusion network: lines of cells A..I back to back, one per channel.
    std::array<double, tuning::earlyLineStorage> earlyLineL;
    std::array<double, tuning::earlyLineStorage> earlyLineR;
    // The left and right lines of a cell always stand at the same position.
    std::array<int, earlyCellCount> earlyPos;
    std::array<int, earlyCellCount> earlyLength;
    int lengthCheckCell;

    // Feedback network: the line of cell (i, j) (cell index i * 6 + j) is a ring
    // of the power of two above its length, and all rings turn with one tick
    // count, so no position is stored or wrapped: tick t writes slot t and reads
    // slot t - length. While tick pairs run, the spare slot after each ring
    // repeats its slot 0, so two consecutive ticks read two adjacent values.
    static constexpr int feedRingStorage = detail::feedRingOffset[feedCellCount];
    std::array<double, feedRingStorage> feedLineL;
    std::array<double, feedRingStorage> feedLineR;
    std::uint32_t feedTick;  // ticks since reset, modulo 2^32; every ring size divides 2^32
    std::array<double, feedRowCount> feedbackL;
    std::array<double, feedRowCount> feedbackR;
    double previousFinalL;
    double previousFinalR;
    double feedbackDrift;
    int driftCount;
    double regenGain;
    int regenCount;

    // Per-frame state.
    double tickPhase;
    double tickSumL;
    double tickSumR;
    std::array<double, 3> tickHistoryL;  // newest, middle, oldest
    std::array<double, 3> tickHistoryR;
    int averagePosition;
    std::array<double, 33> averageRing32L;
    std::array<double, 33> averageRing32R;
    std::array<double, 17> averageRing16L;
    std::array<double, 17> averageRing16R;
    std::array<double, 9> averageRing8L;
    std::array<double, 9> averageRing8R;
    std::array<double, 5> averageRing4L;
    std::array<double, 5> averageRing4R;
    std::array<double, 3> averageRing2L;
    std::array<double, 3> averageRing2R;
    double lastAverageL;
    double lastAverageR;
    std::uint32_t ditherSeedL;
    std::uint32_t ditherSeedR;
};

static_assert(sizeof(ParameterSet) == 16);

} // namespace velloran
