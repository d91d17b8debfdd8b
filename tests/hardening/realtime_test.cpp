// The audio-thread calls of the VST 2.4 plug-in and of the engine itself, run
// on a thread marked as the audio thread: no allocation, lock or system call.
#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "RealtimeGuard.h"
#include "VelloranCore.h"
#include "VstModule.h"

namespace {

using velloran::test::AudioThreadScope;
using velloran::test::RealtimeCounts;

void expectClean(const RealtimeCounts& seen) {
    EXPECT_EQ(seen.allocations, 0);
    EXPECT_EQ(seen.locks, 0);
    EXPECT_EQ(seen.systemCalls, 0);
}

TEST(Realtime, EngineBlocksInBothWidths) {
    auto core = std::make_unique<velloran::VelloranCore>();
    core->reset();
    std::vector<float> left(4096, 0.25f), right(4096, -0.25f);
    std::vector<double> wideLeft(4096, 0.25), wideRight(4096, -0.25);
    RealtimeCounts seen;
    {
        AudioThreadScope scope;
        for (int block : {1, 64, 512, 4096})
            core->processBlock(left.data(), right.data(), left.data(), right.data(), block,
                               velloran::defaultParameters, 48000.0);
        core->processBlock(wideLeft.data(), wideRight.data(), wideLeft.data(), wideRight.data(), 4096,
                           velloran::ParameterSet{1.0f, 0.3f, 0.5f, 1.0f}, 96000.0);
        seen = scope.counts();
    }
    expectClean(seen);
}

#if defined(VELLORAN_VST_MODULE)
TEST(Realtime, VstProcessingAndParameterWrites) {
    hardening::VstPlugin plugin;
    ASSERT_NE(plugin.effect, nullptr);
    plugin.dispatch(vstabi::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(vstabi::effSetBlockSize, 0, 512);
    plugin.dispatch(vstabi::effMainsChanged, 0, 1);
    std::array<std::vector<float>, 2> narrow{std::vector<float>(512, 0.1f), std::vector<float>(512, 0.2f)};
    std::array<std::vector<double>, 2> wide{std::vector<double>(512, 0.1), std::vector<double>(512, 0.2)};
    float* narrowIo[2] = {narrow[0].data(), narrow[1].data()};
    double* wideIo[2] = {wide[0].data(), wide[1].data()};
    RealtimeCounts seen;
    {
        AudioThreadScope scope;
        for (int block = 0; block < 8; ++block) {
            plugin.set(block % 4, 0.125f * block);
            plugin.effect->processReplacing(plugin.effect, narrowIo, narrowIo, 512);
            plugin.effect->processDoubleReplacing(plugin.effect, wideIo, wideIo, 512);
            (void)plugin.get(block % 4);
        }
        seen = scope.counts();
    }
    expectClean(seen);
    plugin.dispatch(vstabi::effMainsChanged, 0, 0);
}
#endif

} // namespace
