#include "VelloranCore.h"

#include "BlockValues.h"
#include "Kernel.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if VELLORAN_AVX_KERNEL
#include <immintrin.h>
#endif

namespace velloran {

namespace {

using namespace tuning;

// Out-of-range values are clamped into 0..1 and NaN takes the default, so no
// table index or float-to-int conversion can leave its range; values inside
// 0..1 pass unchanged.
double usableParameter(float value, float fallback) {
    if (std::isnan(value)) return fallback;
    return std::clamp(static_cast<double>(value), 0.0, 1.0);
}

// A rate below 1 Hz (zero, negative, so small that rate / 48000 underflows) or
// not finite is processed as 48 kHz rather than poisoning every derived value.
double usableSampleRate(double sampleRate) {
    return (sampleRate >= 1.0 && sampleRate <= std::numeric_limits<double>::max()) ? sampleRate
                                                                                   : 48000.0;
}

// (1 - regen) cubed, correctly rounded: the same bits as the C library's
// pow(x, 3.0) where that is correctly rounded, but on every platform, so the
// Windows builds agree with the Linux ones. x*x is split exactly (Dekker), the
// remaining error is far below half an ulp.
double cube(double x) {
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    auto split = [](double a, double& hi, double& lo) {
        const double t = splitter * a;
        hi = t - (t - a);
        lo = a - hi;
    };
    auto twoProduct = [&](double a, double b, double& lo) {
        const double p = a * b;
        double ah, al, bh, bl;
        split(a, ah, al);
        split(b, bh, bl);
        lo = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
        return p;
    };
    double squareLo;
    const double squareHi = twoProduct(x, x, squareLo);
    double cubeLo;
    const double cubeHi = twoProduct(squareHi, x, cubeLo);
    return cubeHi + (cubeLo + squareLo * x);
}

} // namespace

BlockValues deriveBlockValues(const ParameterSet& params, double sampleRate, RegenForm form) noexcept {
    const double regen = usableParameter(params.regen, defaultParameters.regen);
    const double position = usableParameter(params.position, defaultParameters.position);
    const double downRez = usableParameter(params.downRez, defaultParameters.downRez);
    const double dryWet = usableParameter(params.dryWet, defaultParameters.dryWet);

    BlockValues v;
    v.overallScale = usableSampleRate(sampleRate) * (1.0 / 48000.0);
    // Clamped before the conversion so that huge rates stay defined.
    v.averagingDepth = static_cast<int>(std::clamp(std::floor(v.overallScale * 2.0), 2.0, 32.0));
    if (form == RegenForm::cube)
        v.regenBase = (1.0 - cube(1.0 - regen)) * 0.0013425;
    else
        v.regenBase = (1.0 - (1.0 - regen) * (1.0 - regen)) * 0.0013425;
    v.positionIndex = static_cast<int>(position * 27.0);

    double tickRate = v.overallScale / (v.overallScale + 0.99999) * downRez / v.overallScale;
    tickRate = std::max(tickRate, 0.0005);
    tickRate = std::min(tickRate, 1.0 / v.overallScale);
    // Only rates far outside audio (below 0.5 Hz, above 1e14 Hz) reach either bound.
    v.samplesPerTick = static_cast<int>(std::clamp(1.0 / tickRate, 1.0, 2147483646.0));
    v.tickIncrement = 0.99999999 / v.samplesPerTick;
    v.tickThreshold =
        1.0 - (static_cast<double>(v.samplesPerTick) / (v.samplesPerTick + 1)) * v.tickIncrement;
    v.wetGain = dryWet;
    v.dryGain = 1.0 - dryWet;
    return v;
}

namespace {


using detail::feedRingOffset;
using detail::feedRingSize;

constexpr int feedCellLength(int cell) { return feedLength[cell / feedRowCount][cell % feedRowCount]; }

// Tick t writes slot t of a ring and reads the value written length ticks
// before. The ring's offset stays out of the 32-bit arithmetic, so it folds
// into the address.
constexpr std::size_t feedWriteSlot(int cell, std::uint32_t t) {
    return static_cast<std::size_t>(feedRingOffset[cell]) +
           (t & static_cast<std::uint32_t>(feedRingSize[cell] - 1));
}
constexpr std::size_t feedReadSlot(int cell, std::uint32_t t) {
    return static_cast<std::size_t>(feedRingOffset[cell]) +
           ((t - static_cast<std::uint32_t>(feedCellLength(cell))) &
            static_cast<std::uint32_t>(feedRingSize[cell] - 1));
}

std::uint32_t ditherStep(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// 2^(e + 62) for e from the frexp split of `value` rounded to float, built from
// the bits: no library call per sample, and an infinity gives a large but finite scale.
double ditherScale(double value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    const int exponentField = static_cast<int>((bits >> 23) & 0xffu);
    const std::uint32_t mantissa = bits & 0x7fffffu;
    int e;
    if (exponentField != 0)
        e = exponentField - 126;
    else if (mantissa != 0)
        e = (31 - std::countl_zero(mantissa)) - 148;
    else
        e = 0;
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 62 + 1023) << 52);
}

double ditherNoise(std::uint32_t seed) {
    return (static_cast<double>(seed) - 2147483647.0) * 3.553e-44;
}

// The Parts' denormal guard, widened: a non-finite sample is replaced as a
// silent one is, so one bad host sample cannot circulate in the network for ever.
double guardInput(double x, std::uint32_t seed) {
    const double magnitude = std::fabs(x);
    if (magnitude < 1.18e-23 || !(magnitude <= std::numeric_limits<double>::max()))
        return static_cast<double>(seed) * 1.18e-17;
    return x;
}

// Narrowing that saturates: a finite mix beyond float range must not reach the
// host as infinity.
float narrow(double x) {
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(x, -largest, largest));
}

template <std::size_t N>
double ringSum(const std::array<double, N>& ring, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += ring[i];
    return sum;
}

// The left and right networks do the same arithmetic on separate values, so
// one packed SSE2 operation serves both: each lane rounds exactly as the
// scalar operation would.
using Pair = double __attribute__((vector_size(16)));

// Two adjacent doubles as one vector, with no alignment asked of the address.
Pair loadPair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void storePair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// The cells in ascending ring size, for the spare slots.
constexpr std::array<int, feedCellCount> feedCellsBySize = [] {
    std::array<int, feedCellCount> cells{};
    for (int c = 0; c < feedCellCount; ++c) cells[c] = c;
    for (int i = 1; i < feedCellCount; ++i)
        for (int j = i; j > 0 && feedRingSize[cells[j]] < feedRingSize[cells[j - 1]]; --j)
            std::swap(cells[j], cells[j - 1]);
    return cells;
}();

template <typename T>
struct MixThree { T y0, y1, y2; };

template <typename T>
MixThree<T> mixThree(T x0, T x1, T x2) {
    return {x0 - 2.0 * (x1 + x2), x1 - 2.0 * (x0 + x2), x2 - 2.0 * (x0 + x1)};
}

// y_k = 2 x_k minus the other five, added in ascending index order; the
// prefixes that several sums share are formed once.
template <typename T>
[[gnu::always_inline]] inline void mixSix(const T (&x)[6], T (&y)[6]) {
    const T s01 = x[0] + x[1];
    const T s012 = s01 + x[2];
    const T s0123 = s012 + x[3];
    y[0] = 2.0 * x[0] - ((((x[1] + x[2]) + x[3]) + x[4]) + x[5]);
    y[1] = 2.0 * x[1] - ((((x[0] + x[2]) + x[3]) + x[4]) + x[5]);
    y[2] = 2.0 * x[2] - (((s01 + x[3]) + x[4]) + x[5]);
    y[3] = 2.0 * x[3] - ((s012 + x[4]) + x[5]);
    y[4] = 2.0 * x[4] - (s0123 + x[5]);
    y[5] = 2.0 * x[5] - (s0123 + x[4]);
}

using PairBits = std::int64_t __attribute__((vector_size(16)));

Pair absolute(Pair x) {
    return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(x) & 0x7fffffffffffffffll);
}

// std::min(x, 1.0) per lane: a NaN lane stays NaN.
Pair minWithOne(Pair x) {
    const PairBits above = x > 1.0;
    const Pair one{1.0, 1.0};
    return reinterpret_cast<Pair>((above & reinterpret_cast<PairBits>(one)) |
                                  (~above & reinterpret_cast<PairBits>(x)));
}

// fmax and fmin without the library calls: a NaN argument yields the other one.
double maxIgnoringNaN(double a, double b) { return (std::isnan(a) || a < b) ? b : a; }
double minIgnoringNaN(double a, double b) { return (std::isnan(a) || b < a) ? b : a; }

} // namespace

VelloranCore::VelloranCore(RegenForm regenForm) noexcept : form(regenForm) {
    clearState();
    // Any non-zero state is valid; reset() replaces these with rand() draws.
    ditherSeedL = 0xffffffffu;
    ditherSeedR = 0x7fffffffu;
}

void VelloranCore::clearState() noexcept {
    earlyLineL.fill(0.0);
    earlyLineR.fill(0.0);
    earlyPos.fill(1);
    earlyLength = earlyResetLength;
    lengthCheckCell = 0;

    feedLineL.fill(0.0);
    feedLineR.fill(0.0);
    feedTick = 0;
    feedbackL.fill(0.0);
    feedbackR.fill(0.0);
    previousFinalL = 0.0;
    previousFinalR = 0.0;
    tickHistoryL.fill(0.0);
    tickHistoryR.fill(0.0);
    tickSumL = 0.0;
    tickSumR = 0.0;
    tickPhase = 1.0;

    averageRing32L.fill(0.0);
    averageRing32R.fill(0.0);
    averageRing16L.fill(0.0);
    averageRing16R.fill(0.0);
    averageRing8L.fill(0.0);
    averageRing8R.fill(0.0);
    averageRing4L.fill(0.0);
    averageRing4R.fill(0.0);
    averageRing2L.fill(0.0);
    averageRing2R.fill(0.0);
    averagePosition = 0;
    lastAverageL = 0.0;
    lastAverageR = 0.0;

    feedbackDrift = 0.0;
    regenGain = 0.0006;
    driftCount = 0;
    regenCount = 0;
}

void VelloranCore::reset() noexcept { resetWith(&std::rand); }

void VelloranCore::reset(Seeds seeds) noexcept {
    clearState();
    ditherSeedL = seeds.left;
    ditherSeedR = seeds.right;
}

void VelloranCore::resetWith(RandomSource random) noexcept { reset(drawSeedsWith(random)); }

VelloranCore::Seeds VelloranCore::drawSeeds() noexcept { return drawSeedsWith(&std::rand); }

VelloranCore::Seeds VelloranCore::drawSeedsWith(RandomSource random) noexcept {
    // rand() * 4294967295 wraps to 2^32 - r: the first non-zero draw always
    // passes the floor, so the loop only repeats on a zero.
    auto draw = [random] {
        std::uint32_t seed;
        do {
            seed = static_cast<std::uint32_t>(random()) * 4294967295u;
        } while (seed < 16386u);
        return seed;
    };
    const std::uint32_t left = draw();
    return Seeds{left, draw()};
}

void VelloranCore::checkEarlyLength(int positionIndex, double guardedL, double guardedR) noexcept {
    const int cell = lengthCheckCell;
    const int target = early[positionIndex + earlyTableOffset[cell]];
    if (target != earlyLength[cell]) {
        const int offset = earlyLineOffset[cell];
        double quiet = std::fabs(guardedL) + std::fabs(guardedR);
        quiet = quiet + std::fabs(earlyLineL[offset + earlyPos[cell]]);
        quiet = quiet + std::fabs(earlyLineR[offset + earlyPos[cell]]);
        if (quiet < 0.06125) {
            // Clear both lines: a new length must never splice old signal into the line.
            const int used = lineStorage(earlyResetLength[cell]);
            std::fill_n(earlyLineL.begin() + offset, used, 0.0);
            std::fill_n(earlyLineR.begin() + offset, used, 0.0);
            earlyLength[cell] = target;
        }
    }
    if (++lengthCheckCell > earlyCellCount - 1) lengthCheckCell = 0;
}

VelloranCore::TickOutput VelloranCore::runEarlyNetwork() noexcept {
    enum Cell { A, B, C, D, E, F, G, H, I };
    // Both lines of a cell share its position. A tick writes where the position
    // stands and reads one further on, slots at least six ticks of line apart,
    // so every read can come before every write.
    std::array<int, earlyCellCount> writeAt;
    std::array<int, earlyCellCount> readAt;
    for (int c = 0; c < earlyCellCount; ++c) {
        writeAt[c] = earlyPos[c];
        const int next = writeAt[c] + 1;
        readAt[c] = next > earlyLength[c] ? 0 : next;
        earlyPos[c] = readAt[c];
    }
    // The left lane walks the grid row by row, the right one column by column,
    // last column first.
    auto read = [&](int cellL, int cellR) {
        return Pair{earlyLineL[earlyLineOffset[cellL] + readAt[cellL]],
                    earlyLineR[earlyLineOffset[cellR] + readAt[cellR]]};
    };
    auto write = [&](int cellL, int cellR, Pair v) {
        earlyLineL[earlyLineOffset[cellL] + writeAt[cellL]] = v[0];
        earlyLineR[earlyLineOffset[cellR] + writeAt[cellR]] = v[1];
    };
    const MixThree<Pair> first = mixThree(read(A, C), read(B, F), read(C, I));
    const MixThree<Pair> second = mixThree(read(D, B), read(E, E), read(F, H));
    const MixThree<Pair> last = mixThree(read(G, A), read(H, D), read(I, G));
    const Pair in{tickSumL, tickSumR};
    write(A, C, in);
    write(B, F, in);
    write(C, I, in);
    write(D, B, first.y0);
    write(E, E, first.y1);
    write(F, H, first.y2);
    write(G, A, second.y0);
    write(H, D, second.y1);
    write(I, G, second.y2);
    // The first output of the last mix is y0 = x0 - 2(x1 + x2), scaled by -1/16.
    const Pair out = last.y0 * -0.0625;
    return {out[0], out[1]};
}

__attribute__((always_inline)) inline VelloranCore::Walk VelloranCore::stepWalks(double regenBase) noexcept {
    const double level =
        minIgnoringNaN(maxIgnoringNaN(std::fabs(tickSumL), std::fabs(tickSumR)), 1.0);

    const double u = static_cast<double>(ditherSeedL) / 4294967295.0 - 0.5;
    if (++driftCount <= 13) {
        feedbackDrift = u * 0.125 + feedbackDrift;
    } else {
        // Every 14th step pulls the drift back toward zero.
        driftCount = 0;
        const double d = std::fabs(u) * 0.125;
        feedbackDrift = feedbackDrift > 0.0 ? feedbackDrift - d : d + feedbackDrift;
    }

    const double v = static_cast<double>(ditherSeedR) / 4294967295.0 - 0.5;
    if (++regenCount <= 4) {
        regenGain = v * 7.629394531e-6 + regenGain;
    } else {
        // Every 5th step steers the gain toward the level that Regen and the input set.
        regenCount = 0;
        const double target =
            std::min((1.0 - (1.0 - level) * (1.0 - level)) * 0.0002 + regenBase, 0.0013425);
        const double r = std::fabs(v) * 7.629394531e-6;
        regenGain = regenGain > target ? regenGain - r : r + regenGain;
    }
    return {feedbackDrift, regenGain};
}

VelloranCore::TickOutput VelloranCore::runFeedbackNetwork(double regenBase,
                                                          TickOutput earlyOut) noexcept {
    stepWalks(regenBase);

    // Lane 0 is the left network, whose stage s is row s, branch k the cell
    // (s, k); lane 1 the right one, whose stage s is column 5 - s, branch k the
    // cell (k, 5 - s).
    const std::uint32_t t = feedTick++;
    auto read = [&](int s, int k) {
        const int cellL = s * feedRowCount + k;
        const int cellR = k * feedRowCount + (5 - s);
        return Pair{feedLineL[feedReadSlot(cellL, t)], feedLineR[feedReadSlot(cellR, t)]};
    };
    auto write = [&](int s, int k, Pair value) {
        const int cellL = s * feedRowCount + k;
        const int cellR = k * feedRowCount + (5 - s);
        const std::size_t slotL = feedWriteSlot(cellL, t);
        const std::size_t slotR = feedWriteSlot(cellR, t);
        feedLineL[slotL] = value[0];
        feedLineR[slotR] = value[1];
    };

    // Stage s + 1 receives the mix of what stage s delivers this tick.
    Pair y[6];
#pragma GCC unroll 6
    for (int s = 0; s < feedRowCount; ++s) {
        Pair x[6];
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) x[k] = read(s, k);
        mixSix(x, y);
        if (s < feedRowCount - 1) {
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) write(s + 1, k, y[k]);
        }
    }

    // Branch k takes feedback value (k + 1) mod 6; only branch 0 carries the
    // drift. These are the previous tick's values, replaced only below.
    const double g = regenGain;
    const Pair in{tickSumL - earlyOut.left, tickSumR - earlyOut.right};
    Pair feedback[6];
    for (int k = 0; k < 6; ++k) feedback[k] = Pair{feedbackL[k], feedbackR[k]};
    write(0, 0, (feedback[1] + feedbackDrift) * g + in);
    for (int k = 1; k < 5; ++k) write(0, k, feedback[k + 1] * g + in);
    write(0, 5, feedback[0] * g + in);

    // Each network's final outputs feed the other; value 0 is a two-point average.
    const Pair averaged = (y[0] + Pair{previousFinalL, previousFinalR}) * 0.5;
    feedbackR[0] = averaged[0];
    feedbackL[0] = averaged[1];
    previousFinalL = y[0][0];
    previousFinalR = y[0][1];
    for (int k = 1; k < 6; ++k) {
        feedbackR[k] = y[k][0];
        feedbackL[k] = y[k][1];
    }
    return {y[0][0], y[0][1]};
}

void VelloranCore::advanceLengthCheck() noexcept {
    if (++lengthCheckCell > earlyCellCount - 1) lengthCheckCell = 0;
}

// Final mixes of both ticks: lane 0 is tick t, lane 1 tick t + 1.
struct VelloranCore::FeedbackPair {
    Pair left[6];
    Pair right[6];
};

void VelloranCore::mixFeedbackPair(FeedbackPair& mix) noexcept {
    const std::uint32_t t = feedTick;
    double* const lineL = feedLineL.data();
    double* const lineR = feedLineR.data();
    // Here a vector holds one channel at two ticks: the left network's stage s
    // is row s, the right one's column 5 - s, as in runFeedbackNetwork.
    Pair yL[6];
    Pair yR[6];
#pragma GCC unroll 6
    for (int s = 0; s < feedRowCount; ++s) {
        Pair xL[6];
        Pair xR[6];
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) {
            xL[k] = loadPair(lineL + feedReadSlot(s * feedRowCount + k, t));
            xR[k] = loadPair(lineR + feedReadSlot(k * feedRowCount + (5 - s), t));
        }
        mixSix(xL, yL);
        mixSix(xR, yR);
        if (s < feedRowCount - 1) {
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                storePair(lineL + feedWriteSlot((s + 1) * feedRowCount + k, t), yL[k]);
                storePair(lineR + feedWriteSlot(k * feedRowCount + (4 - s), t), yR[k]);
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
            const double* left = lineL + feedReadSlot(s * feedRowCount + k, t);
            const double* right = lineR + feedReadSlot(k * feedRowCount + (5 - s), t);
            x[k] = reinterpret_cast<Quad>(_mm256_loadu2_m128d(right, left));
        }
        mixSix(x, y);
        if (s < feedRowCount - 1) {
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                double* left = lineL + feedWriteSlot((s + 1) * feedRowCount + k, t);
                double* right = lineR + feedWriteSlot(k * feedRowCount + (4 - s), t);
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
    storePair(lineL + feedWriteSlot(0, t), (fbL[1] + drift) * g + inL);
    storePair(lineR + feedWriteSlot(5, t), (fbR[1] + drift) * g + inR);
#pragma GCC unroll 4
    for (int k = 1; k < 5; ++k) {
        storePair(lineL + feedWriteSlot(k, t), fbL[k + 1] * g + inL);
        storePair(lineR + feedWriteSlot(k * feedRowCount + 5, t), fbR[k + 1] * g + inR);
    }
    storePair(lineL + feedWriteSlot(5, t), fbL[0] * g + inL);
    storePair(lineR + feedWriteSlot(5 * feedRowCount + 5, t), fbR[0] * g + inR);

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

template <typename Sample, bool addDither>
void VelloranCore::processFrames(const Sample* inL, const Sample* inR, Sample* outL,
                                 Sample* outR, int frames, const ParameterSet& params,
                                 double sampleRate) noexcept {
    const BlockValues v = deriveBlockValues(params, sampleRate, form);

    auto pushTickResult = [&](TickOutput earlyOut, TickOutput networkOut) __attribute__((always_inline)) {
        tickHistoryL = {earlyOut.left + 0.001953125 * networkOut.left, tickHistoryL[0],
                        tickHistoryL[1]};
        tickHistoryR = {earlyOut.right + 0.001953125 * networkOut.right, tickHistoryR[0],
                        tickHistoryR[1]};
    };

    // Everything after the network: reconstruction, averaging, slew, mix,
    // dither and store of frame i.
    auto finishFrame = [&](int i, double guardedL, double guardedR) __attribute__((always_inline)) {
        // -1/16 of the quadratic Bezier through the history plus the middle value once more.
        const double l = tickPhase;
        const double m = 1.0 - l;
        const Pair newest{tickHistoryL[0], tickHistoryR[0]};
        const Pair middle{tickHistoryL[1], tickHistoryR[1]};
        const Pair oldest{tickHistoryL[2], tickHistoryR[2]};
        const Pair w =
            -0.0625 * ((middle + middle) * m * l + (m * oldest * m + middle) + l * newest * l);
        const double wL = w[0];
        const double wR = w[1];

        if (averagePosition > 31) averagePosition = 0;
        const int p = averagePosition;
        auto average = [&](double w, auto& ring32, auto& ring16, auto& ring8, auto& ring4,
                           auto& ring2) {
            if (v.averagingDepth > 31) {
                ring32[p] = w;
                w = ringSum(ring32, 32) * 0.03125;
            }
            if (v.averagingDepth > 15) {
                ring16[p % 16] = w;
                w = ringSum(ring16, 16) * 0.0625;
            }
            if (v.averagingDepth > 7) {
                ring8[p % 8] = w;
                w = ringSum(ring8, 8) * 0.125;
            }
            if (v.averagingDepth > 3) {
                ring4[p % 4] = w;
                w = ringSum(ring4, 4) * 0.25;
            }
            ring2[p % 2] = w;
            return ringSum(ring2, 2) * 0.5;
        };
        const double averagedL =
            average(wL, averageRing32L, averageRing16L, averageRing8L, averageRing4L, averageRing2L);
        const double averagedR =
            average(wR, averageRing32R, averageRing16R, averageRing8R, averageRing4R, averageRing2R);
        ++averagePosition;

        const Pair averaged{averagedL, averagedR};

        // E runs 0..2, so a large slew overshoots past the average on purpose.
        const Pair b = minWithOne(absolute(Pair{lastAverageL, lastAverageR} - w) * 0.096 *
                                  v.overallScale);
        lastAverageL = averagedL;
        lastAverageR = averagedR;
        const Pair e = 1.0 - ((1.0 - b) - b);
        const Pair mix = ((1.0 - e) * w + e * averaged) * v.wetGain +
                         v.dryGain * Pair{guardedL, guardedR};
        double mixL = mix[0];
        double mixR = mix[1];

        // Both generators advance every frame, in both widths; only 32-bit adds the noise.
        const double scaleL = addDither ? ditherScale(mixL) : 0.0;
        ditherSeedL = ditherStep(ditherSeedL);
        if constexpr (addDither) mixL += scaleL * ditherNoise(ditherSeedL);
        const double scaleR = addDither ? ditherScale(mixR) : 0.0;
        ditherSeedR = ditherStep(ditherSeedR);
        if (ditherSeedL - ditherSeedR < 0x40000000u || ditherSeedR - ditherSeedL < 0x40000000u)
            ditherSeedR = ditherStep(ditherSeedR);
        if constexpr (addDither) {
            mixR += scaleR * ditherNoise(ditherSeedR);
            outL[i] = narrow(mixL);
            outR[i] = narrow(mixR);
        } else {
            outL[i] = mixL;
            outR[i] = mixR;
        }
    };

    auto singleFrame = [&](int i) __attribute__((always_inline)) {
        const double guardedL = guardInput(static_cast<double>(inL[i]), ditherSeedL);
        const double guardedR = guardInput(static_cast<double>(inR[i]), ditherSeedR);
        tickSumL += guardedL * v.tickIncrement;
        tickSumR += guardedR * v.tickIncrement;
        tickPhase += v.tickIncrement;

        if (tickPhase > v.tickThreshold) {
            tickPhase = 0.0;
            checkEarlyLength(v.positionIndex, guardedL, guardedR);
            const TickOutput earlyOut = runEarlyNetwork();
            const TickOutput networkOut = runFeedbackNetwork(v.regenBase, earlyOut);
            pushTickResult(earlyOut, networkOut);
            tickSumL = 0.0;
            tickSumR = 0.0;
        }
        finishFrame(i, guardedL, guardedR);
    };

    // The first half of a tick frame when every frame ticks and no length
    // check can act: guard, sums, early network and walks.
    struct TickStart {
        double guardedL, guardedR;
        TickOutput earlyOut;
        TickOutput networkIn;
        Walk walk;
    };
    auto startTick = [&](int i) __attribute__((always_inline)) {
        TickStart start;
        start.guardedL = guardInput(static_cast<double>(inL[i]), ditherSeedL);
        start.guardedR = guardInput(static_cast<double>(inR[i]), ditherSeedR);
        tickSumL += start.guardedL * v.tickIncrement;
        tickSumR += start.guardedR * v.tickIncrement;
        tickPhase = 0.0;  // a tick frame, as the caller knows
        advanceLengthCheck();
        start.earlyOut = runEarlyNetwork();
        start.walk = stepWalks(v.regenBase);
        start.networkIn = {tickSumL - start.earlyOut.left, tickSumR - start.earlyOut.right};
        tickSumL = 0.0;
        tickSumR = 0.0;
        return start;
    };

    // Ticks go in pairs wherever both ticks of a pair fall inside the block and
    // no length check can act; the frames between them (none at one sample per
    // tick) do not touch the network. Each frame is read only after the frame
    // before it is stored.
    const Kernel kernel = kernelInUse();
    auto tickPair = [&](int i, int apart) __attribute__((always_inline)) {
        const TickStart first = startTick(i);
        FeedbackPair mix;
#if VELLORAN_AVX_KERNEL
        if (kernel == Kernel::avxPairs)
            mixFeedbackPairAvx(mix);
        else
#endif
            mixFeedbackPair(mix);
        pushTickResult(first.earlyOut, {mix.left[0][0], mix.right[0][0]});
        finishFrame(i, first.guardedL, first.guardedR);
        for (int j = i + 1; j < i + apart; ++j) singleFrame(j);
        const TickStart second = startTick(i + apart);
        injectFeedbackPair(mix, first.walk, second.walk, first.networkIn, second.networkIn);
        pushTickResult(second.earlyOut, {mix.left[0][1], mix.right[0][1]});
        finishFrame(i + apart, second.guardedL, second.guardedR);
    };
    const int apart =
        kernel != Kernel::plain && frames > 1 && earlyLengthsSteady(v) ? framesBetweenTicks(v) : 0;
    int i = 0;
    if (apart == 1) {
        // Every frame ticks. Pairs start on an even tick, so that both ticks'
        // slots lie side by side in every ring.
        if ((feedTick & 1u) != 0) singleFrame(i++);
        if (i + 1 < frames) refreshFeedbackSpares(0);
        for (; i + 1 < frames; i += 2) tickPair(i, 1);
    } else if (apart > 1) {
        bool sparesFresh = false;
        while (i + apart < frames) {
            if (!(tickPhase + v.tickIncrement > v.tickThreshold)) {
                singleFrame(i++);
            } else if ((feedTick & 1u) != 0) {
                singleFrame(i++);
                sparesFresh = false;  // a single tick does not keep the spare slots
            } else {
                if (!sparesFresh) refreshFeedbackSpares(0);
                sparesFresh = true;
                tickPair(i, apart);
                i += apart + 1;
            }
        }
    }
    for (; i < frames; ++i) singleFrame(i);
}

// Every early cell already has its target length, so no length check acts in this block.
bool VelloranCore::earlyLengthsSteady(const BlockValues& v) const noexcept {
    for (int c = 0; c < earlyCellCount; ++c)
        if (early[v.positionIndex + earlyTableOffset[c]] != earlyLength[c]) return false;
    return true;
}

// Frames from one tick to the next, by the same additions the frame loop
// makes; 0 when that is more than a few (pairs would gain little there).
int VelloranCore::framesBetweenTicks(const BlockValues& v) noexcept {
    double phase = 0.0;
    for (int k = 1; k <= 4; ++k) {
        phase += v.tickIncrement;
        if (phase > v.tickThreshold) return k;
    }
    return 0;
}

void VelloranCore::processBlock(const float* inL, const float* inR, float* outL, float* outR,
                                int frames, const ParameterSet& params,
                                double sampleRate) noexcept {
    processFrames<float, true>(inL, inR, outL, outR, frames, params, sampleRate);
}

void VelloranCore::processBlock(const double* inL, const double* inR, double* outL,
                                double* outR, int frames, const ParameterSet& params,
                                double sampleRate) noexcept {
    processFrames<double, false>(inL, inR, outL, outR, frames, params, sampleRate);
}

} // namespace velloran
