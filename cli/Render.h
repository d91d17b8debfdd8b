#pragma once

#include <filesystem>

#include "Options.h"

namespace velloran::cli {

struct RenderSummary {
    std::filesystem::path output;
    bool demo = false;
    int sampleRate = 0;
    int inputChannels = 0;
    int inputFormat = 0;  // 0 for the demo
    int outputFormat = 0;
    long long inputFrames = 0;
    long long outputFrames = 0;
    double peak = 0.0;            // largest output magnitude, before any integer conversion
    double loudnessLufs = 0.0;    // EBU R128 integrated; -inf when all of it is gated away
    double elapsedSeconds = 0.0;  // wall time of the whole job
    unsigned seed = 0;
    RenderOptions options;
    double tailSeconds = 0.0;
};

// Where a render writes when OUT is not given.
std::filesystem::path defaultOutputPath(const RenderOptions& options);

// The clock-derived seed used when --seed is not given.
unsigned clockSeed();

// Renders IN (or the demo) through a new engine into OUT, via a temporary file.
// Throws CliError for every failure; OUT is then untouched.
RenderSummary render(const RenderOptions& options, bool showProgress);

} // namespace velloran::cli
