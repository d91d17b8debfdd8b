// The audio-thread calls of the VST 2.4 plug-in and of the engine itself, run
// on a thread marked as the audio thread: no allocation, lock or system call.
#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#if defined(VELLORAN_LV2_MODULE)
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#endif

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

#if defined(VELLORAN_LV2_MODULE)
TEST(Realtime, Lv2Run) {
    void* module = dlopen(VELLORAN_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* descriptor = entry(0);
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle instance = descriptor->instantiate(descriptor, 48000.0, "", features);
    ASSERT_NE(instance, nullptr);
    std::array<float, 4> controls{0.7f, 0.2f, 1.0f, 0.5f};
    std::vector<float> left(1024, 0.1f), right(1024, -0.1f);
    for (std::uint32_t port = 0; port < 4; ++port) descriptor->connect_port(instance, port, &controls[port]);
    descriptor->connect_port(instance, 4, left.data());
    descriptor->connect_port(instance, 5, right.data());
    descriptor->connect_port(instance, 6, left.data());
    descriptor->connect_port(instance, 7, right.data());
    descriptor->activate(instance);
    RealtimeCounts seen;
    {
        AudioThreadScope scope;
        for (std::uint32_t frames : {1u, 256u, 1024u, 0u}) descriptor->run(instance, frames);
        seen = scope.counts();
    }
    expectClean(seen);
    descriptor->deactivate(instance);
    descriptor->cleanup(instance);
    dlclose(module);
}
#endif

} // namespace
