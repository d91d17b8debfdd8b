#pragma once

#include <array>

// Every fixed length and table of the reverb network. Lengths count network
// ticks, not host samples.
namespace velloran::tuning {

inline constexpr int earlyCellCount = 9;  // cells A..I, a 3 x 3 grid read row by row
inline constexpr int feedRowCount = 6;
inline constexpr int feedCellCount = feedRowCount * feedRowCount;
inline constexpr int earlyTableSize = 36;
inline constexpr int maxPositionIndex = 27;

// Reset length of each early cell: also the longest it can ever be, so it sizes the line.
inline constexpr std::array<int, earlyCellCount> earlyResetLength{
    1090, 1682, 1695, 938, 1558, 1645, 600, 800, 1580};

// Where each cell sits in the window that positionIndex picks from `early`.
inline constexpr std::array<int, earlyCellCount> earlyTableOffset{3, 7, 8, 2, 4, 6, 0, 1, 5};

// The feedback lengths sorted; the two pairs of equal entries are intended.
inline constexpr std::array<int, earlyTableSize> early{
    6,   11,  17,  28,  29,  32,  40,  60,  61,  71,   71,   103,
    107, 109, 113, 129, 131, 132, 149, 151, 157, 157,  173,  179,
    204, 215, 372, 600, 800, 938, 1090, 1558, 1580, 1645, 1682, 1695};

// feedLength[row][column]; the left network walks rows, the right one columns.
inline constexpr std::array<std::array<int, feedRowCount>, feedRowCount> feedLength{{
    {17, 204, 173, 29, 151, 372},
    {1090, 132, 71, 215, 1558, 61},
    {32, 71, 938, 1695, 129, 11},
    {131, 1682, 103, 107, 109, 113},
    {800, 60, 40, 157, 149, 1580},
    {157, 1645, 28, 6, 179, 600},
}};

// A line of length N uses positions 0..N; reset clears one slot more, 0..N+1.
constexpr int lineStorage(int length) { return length + 2; }

constexpr std::array<int, earlyCellCount + 1> earlyLineOffsets() {
    std::array<int, earlyCellCount + 1> offsets{};
    for (int c = 0; c < earlyCellCount; ++c)
        offsets[c + 1] = offsets[c] + lineStorage(earlyResetLength[c]);
    return offsets;
}

constexpr std::array<int, feedCellCount + 1> feedLineOffsets() {
    std::array<int, feedCellCount + 1> offsets{};
    for (int c = 0; c < feedCellCount; ++c)
        offsets[c + 1] = offsets[c] + lineStorage(feedLength[c / feedRowCount][c % feedRowCount]);
    return offsets;
}

inline constexpr auto earlyLineOffset = earlyLineOffsets();
inline constexpr auto feedLineOffset = feedLineOffsets();
inline constexpr int earlyLineStorage = earlyLineOffset[earlyCellCount];
inline constexpr int feedLineStorage = feedLineOffset[feedCellCount];

} // namespace velloran::tuning
