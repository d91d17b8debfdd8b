#include "Velloran.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

struct ParameterInfo {
    const char* name;
    const char* label;
};

// Host index order, the order of ParameterSet; defaults are velloran::defaultParameters.
constexpr ParameterInfo parameterTable[velloran::parameterCount] = {
    {"Regen", ""},
    {"Positin", ""},
    {"DownRez", ""},
    {"Dry/Wet", ""},
};

bool isParameterIndex(VstInt32 index) noexcept {
    return index >= 0 && index < velloran::parameterCount;
}

} // namespace

Velloran::Velloran(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, velloran::parameterCount),
      programName{},
      canDoSet(),
      parameters(velloran::defaultParameters),
      engine(velloran::RegenForm::cube),
      chunkBuffer{} {
    engine.reset();
    canDoSet.insert("plugAsChannelInsert");
    canDoSet.insert("plugAsSend");
    canDoSet.insert("x2in2out");
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(uniqueId);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
    copyString(programName, "Default", kVstMaxProgNameLen);
}

Velloran::~Velloran() = default;

// A host with nothing to process may pass no buffers at all; a block without
// frames changes no engine state, so returning early loses nothing.
void Velloran::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0 || inputs == nullptr || outputs == nullptr) return;
    engine.processBlock(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames,
                        velloran::loadSnapshot(parameters), getSampleRate());
}

void Velloran::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0 || inputs == nullptr || outputs == nullptr) return;
    engine.processBlock(inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames,
                        velloran::loadSnapshot(parameters), getSampleRate());
}

// Out of range is clamped into 0..1, as a restored chunk is; NaN says nothing
// about the wanted value, so the stored one stays. In range is kept bit for bit.
void Velloran::setParameter(VstInt32 index, float value) {
    float* field = velloran::parameterField(parameters, index);
    if (field == nullptr || std::isnan(value)) return;
    velloran::storeShared(*field, std::clamp(value, 0.0f, 1.0f));
}

float Velloran::getParameter(VstInt32 index) {
    const float* field = velloran::parameterField(parameters, index);
    return field != nullptr ? velloran::loadShared(*field) : 0.0f;
}

void Velloran::setProgramName(char* name) { copyString(programName, name, kVstMaxProgNameLen); }

void Velloran::getProgramName(char* name) { copyString(name, programName, kVstMaxProgNameLen); }

void Velloran::getParameterLabel(VstInt32 index, char* label) {
    if (isParameterIndex(index)) copyString(label, parameterTable[index].label, kVstMaxParamStrLen);
}

void Velloran::getParameterDisplay(VstInt32 index, char* text) {
    if (isParameterIndex(index))
        float2string(getParameter(index), text, static_cast<VstInt32>(kVstMaxParamStrLen));
}

void Velloran::getParameterName(VstInt32 index, char* text) {
    if (isParameterIndex(index)) copyString(text, parameterTable[index].name, kVstMaxParamStrLen);
}

// Four raw floats, little-endian whatever the machine, nothing clamped on saving.
VstInt32 Velloran::getChunk(void** data, bool) {
    for (int i = 0; i < velloran::parameterCount; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(getParameter(i));
        for (int byte = 0; byte < 4; ++byte)
            chunkBuffer[4 * i + byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
    *data = chunkBuffer.data();
    return static_cast<VstInt32>(chunkSize);
}

// A chunk shorter than 16 bytes is not one of ours: it is ignored whole rather
// than half restored. A NaN keeps the current value, as in setParameter.
VstInt32 Velloran::setChunk(void* data, VstInt32 byteSize, bool) {
    if (byteSize < static_cast<VstInt32>(chunkSize)) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < velloran::parameterCount; ++i) {
        std::uint32_t bits = 0;
        for (int byte = 0; byte < 4; ++byte)
            bits |= static_cast<std::uint32_t>(bytes[4 * i + byte]) << (8 * byte);
        const float value = std::bit_cast<float>(bits);
        if (!std::isnan(value))
            velloran::storeShared(*velloran::parameterField(parameters, i),
                                  std::clamp(value, 0.0f, 1.0f));
    }
    return 0;
}

bool Velloran::getEffectName(char* name) {
    copyString(name, "Velloran", kVstMaxEffectNameLen);
    return true;
}

bool Velloran::getVendorString(char* text) {
    copyString(text, "quorvane", kVstMaxVendorStrLen);
    return true;
}

bool Velloran::getProductString(char* text) {
    copyString(text, "quorvane Velloran", kVstMaxProductStrLen);
    return true;
}

VstInt32 Velloran::getVendorVersion() { return 1000; }

// Whole-string, case-sensitive: a prefix or a case variant is a "no", never "undecided".
VstInt32 Velloran::canDo(char* text) { return canDoSet.contains(std::string_view(text)) ? 1 : -1; }

VstPlugCategory Velloran::getPlugCategory() { return kPlugCategEffect; }
