// Reads the audio files Ardour recorded and fails unless every sample is
// finite, each file holds at least --min-frames frames and its peak reaches
// --min-peak:  vst3_recorded_audio_check --min-peak P --min-frames N FILE...
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    double minPeak = 0.0;
    long minFrames = 1;
    int files = 0, failures = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min-peak") == 0 && i + 1 < argc) {
            minPeak = std::strtod(argv[++i], nullptr);
            continue;
        }
        if (std::strcmp(argv[i], "--min-frames") == 0 && i + 1 < argc) {
            minFrames = std::strtol(argv[++i], nullptr, 10);
            continue;
        }
        SF_INFO info{};
        SNDFILE* file = sf_open(argv[i], SFM_READ, &info);
        ++files;
        if (file == nullptr) {
            std::printf("%s: cannot read (%s)\n", argv[i], sf_strerror(nullptr));
            ++failures;
            continue;
        }
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
        const sf_count_t got = sf_readf_float(file, samples.data(), info.frames);
        sf_close(file);
        double peak = 0.0;
        long nonFinite = 0;
        for (float s : samples) {
            if (!std::isfinite(s)) ++nonFinite;
            else peak = std::max(peak, static_cast<double>(std::fabs(s)));
        }
        const bool good = got == info.frames && info.frames >= minFrames && nonFinite == 0 && peak >= minPeak;
        std::printf("%s: %ld frames, %d channel(s), peak %.3g, %ld non-finite: %s\n", argv[i],
                    static_cast<long>(info.frames), info.channels, peak, nonFinite, good ? "ok" : "FAILED");
        if (!good) ++failures;
    }
    if (files == 0) std::printf("no recorded files\n");
    return files > 0 && failures == 0 ? 0 : 1;
}
