#pragma once

namespace velloran::cli {

// The whole program: parses argv, runs `render` or `ir`, prints the result and
// turns every failure into one line on standard error. Returns the exit
// status: 0 done, 1 failed, 2 bad command line, 130 interrupted.
int runCommandLine(int argc, const char* const* argv);

} // namespace velloran::cli
