#pragma once

#include <span>
#include <string>

#include "PluginModule.h"

namespace vsthost {

// Where failed checks go: gtest natively, stdout in the Windows host.
class Checker {
public:
    virtual ~Checker() = default;
    virtual void fail(const char* file, int line, const std::string& message) = 0;
    bool expect(bool ok, const char* file, int line, const std::string& message) {
        if (!ok) fail(file, line, message);
        return ok;
    }
};

#define HOST_EXPECT(checker, condition, message) \
    (checker).expect((condition), __FILE__, __LINE__, (message))

// One behaviour area of the plug-in, checked through its binary interface only.
struct CheckGroup {
    const char* name;
    void (*run)(const PluginModule& module, Checker& checker);
};

std::span<const CheckGroup> checkGroups();

} // namespace vsthost
