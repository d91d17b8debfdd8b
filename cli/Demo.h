#pragma once

#include <vector>

namespace velloran::cli {

// The built-in demo: percussive hits and short tones with silence between
// them, so each one's tail can be heard. Made in code, the same every time.
struct DemoSignal {
    int sampleRate = 48000;
    std::vector<double> left;
    std::vector<double> right;
};

DemoSignal makeDemo();

} // namespace velloran::cli
