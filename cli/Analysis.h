#pragma once

#include <vector>

namespace velloran::cli {

// Reverberation times in seconds, NaN where the decay does not span the range
// its fit needs.
struct DecayTimes {
    double edt;  // early decay time: fit 0 to -10 dB, times 6
    double t20;  // fit -5 to -25 dB, times 3
    double t30;  // fit -5 to -35 dB, times 2
};

// One band's Schroeder energy decay curve, from the first arrival on, in dB
// relative to its start, sampled every stepSeconds.
struct BandDecay {
    double centreHz;  // 0 for broadband
    DecayTimes times;
    std::vector<double> edcDb;
    double stepSeconds;
};

struct ImpulseAnalysis {
    double sampleRate;
    double lengthSeconds;
    double firstArrivalSeconds;  // where the energy first comes within 20 dB of its peak
    double peakDbfs;
    double peakSeconds;
    BandDecay broadband;
    std::vector<BandDecay> bands;  // octaves 125 Hz .. 8 kHz; NaN times above the file's range
    double tailCorrelation;        // L/R correlation at lag 0, from 80 ms after the first arrival
    std::vector<double> envelopeDbfs;  // RMS level of both channels per step
    double envelopeStepSeconds;
};

inline constexpr double octaveCentresHz[] = {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};

// The decay of a per-sample energy signal (squared amplitudes) from `start`:
// a Schroeder backward integration whose noise floor, estimated from the last
// tenth, is subtracted and whose truncation is compensated by the fitted
// decay (Lundeby's approach, one pass), then the ISO 3382 linear fits.
BandDecay analyseDecay(const std::vector<double>& energy, double sampleRate, std::size_t start, double centreHz);

// Zero-phase octave band of `signal` around centreHz (third-order Butterworth
// magnitude on each edge, -3 dB at centre / sqrt 2 and centre * sqrt 2), by FFTW.
std::vector<double> octaveBand(const std::vector<double>& signal, double sampleRate, double centreHz);

ImpulseAnalysis analyseImpulse(const std::vector<double>& left, const std::vector<double>& right, double sampleRate);

} // namespace velloran::cli
