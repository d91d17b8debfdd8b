#pragma once

#include <filesystem>
#include <string>

#include "Analysis.h"
#include "Options.h"
#include "Render.h"

namespace velloran::cli {

// The lines `render` prints when it is done.
std::string formatSummary(const RenderSummary& summary);

struct IrReport {
    std::filesystem::path output;
    EngineSettings settings;
    unsigned seed;
    ImpulseAnalysis analysis;
};

std::string formatAnalysisTable(const IrReport& report);
std::string formatAnalysisJson(const IrReport& report);

} // namespace velloran::cli
