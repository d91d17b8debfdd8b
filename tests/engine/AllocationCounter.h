#pragma once

namespace velloran::test {
// Heap allocations made through operator new since the program started.
long allocationCount();
}
