#pragma once

#include <chrono>

namespace velloran::cli {

// A one-line progress bar on standard error: percentage, elapsed time and
// speed as a multiple of real time. It appears only once the job has run for
// a second, and never when disabled (--quiet, or stderr is not a terminal).
class ProgressBar {
public:
    ProgressBar(bool enabled, double sampleRate, long long expectedFrames);
    void update(long long framesDone);
    void finish();  // clears the line if one was drawn

    static bool stderrIsTerminal();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled;
    bool drawn = false;
    double sampleRate;
    long long expectedFrames;
    Clock::time_point start = Clock::now();
    Clock::time_point lastDraw{};
};

// SIGINT, SIGTERM and SIGHUP only raise a flag; the render loop checks it
// between blocks and unwinds, removing its temporary file.
void installInterruptHandlers();
bool interruptRequested();

} // namespace velloran::cli
