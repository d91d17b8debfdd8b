#pragma once

#include "Options.h"

namespace velloran::cli {

// Longest tail the default picks; a setting that rings longer is cut here.
inline constexpr double maxDefaultTailSeconds = 60.0;

// How long a full-scale input takes to die away below -90 dBFS with these
// settings: the early network's longest path plus enough feedback circuits to
// lose 90 dB at the loop gain "Regen" sets, capped at maxDefaultTailSeconds.
// The engine's own quiet wandering signal, whose level follows "Regen", stays.
double defaultTailSeconds(const ParameterSet& params, RegenForm form, double sampleRate);

// The tail in frames at this rate: the user's --tail or the default.
long long tailFrames(const EngineSettings& settings, double sampleRate);

} // namespace velloran::cli
