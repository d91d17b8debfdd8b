#pragma once

namespace velloran::test {
// Calls into the C allocator (malloc, calloc, realloc, the aligned forms) made by
// anything in this process, the dlopen()ed plug-in included, since start.
long mallocCount();
}
