#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sndfile.h>

// Small helpers the renderer tests share: a scratch directory and whole-file
// WAV reads and writes through libsndfile.
namespace velloran::cli::test {

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    // Every entry, hidden ones included: a leftover temporary file shows here.
    std::vector<std::string> entries() const;

    std::filesystem::path path;
};

struct Audio {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    std::vector<double> samples;  // interleaved
    long long frames() const { return channels ? static_cast<long long>(samples.size()) / channels : 0; }
    std::vector<double> channel(int c) const;
};

void writeAudio(const std::filesystem::path& path, const Audio& audio);
Audio readAudio(const std::filesystem::path& path);
std::string fileBytes(const std::filesystem::path& path);

// A short test signal: decaying noise bursts and a tone, different per channel.
Audio testSignal(int channels, int sampleRate, double seconds, int format);

struct ProgramRun {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs the real program in `dir` with stdout and stderr captured in files (so
// not a terminal); optionally sends `signal` after `delay`.
ProgramRun runVelloran(const ScratchDirectory& dir, const std::vector<std::string>& args, int signal = 0,
                       std::chrono::milliseconds delay = {});

// The same with stderr on a terminal of its own (a pseudo-terminal), as an
// interactive shell runs it; `err` is what the terminal received. SIGINT is
// sent once `interruptWhen` says so, asked with all received so far after each
// read and every tenth of a second.
ProgramRun runVelloranOnTerminal(const ScratchDirectory& dir, const std::vector<std::string>& args,
                                 const std::function<bool(const std::string& received)>& interruptWhen);

} // namespace velloran::cli::test
