#pragma once

namespace velloran::au::test {
// Calls of the replaced operator new and delete since the program started.
long allocationCount();
long deallocationCount();
// The next operator new throws std::bad_alloc (once).
void failNextAllocation();
}
