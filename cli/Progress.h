#pragma once

#include <chrono>

namespace velloran::cli {

// Follows one render: told the length to expect once the input is open, then
// the frames written so far after every block.
class RenderProgress {
public:
    virtual void start(double sampleRate, long long expectedFrames) = 0;
    virtual void update(long long framesDone) = 0;

protected:
    ~RenderProgress() = default;
};

// A one-line progress bar on standard error: percentage, elapsed time and
// speed as a multiple of real time. It appears only once the job has run for
// a second, and never when disabled (--quiet, or stderr is not a terminal).
class ProgressBar final : public RenderProgress {
public:
    explicit ProgressBar(bool enabled);
    void start(double sampleRate, long long expectedFrames) override;
    void update(long long framesDone) override;
    void finish();  // clears the line if one was drawn

    static bool stderrIsTerminal();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled;
    bool drawn = false;
    double sampleRate = 1.0;
    long long expectedFrames = 1;
    Clock::time_point began = Clock::now();
    Clock::time_point lastDraw{};
};

// SIGINT, SIGTERM and SIGHUP only raise a flag; every render loop checks it
// between blocks and unwinds, removing its temporary file.
void installInterruptHandlers();
bool interruptRequested();

} // namespace velloran::cli
