#pragma once

// The few VST 2.4 binary-interface facts a host needs to drive the plug-in,
// written from the interface itself (layouts, opcode numbers), host side.
#include <cstdint>

namespace vstabi {

using Int32 = std::int32_t;
using IntPtr = std::intptr_t;

struct AEffect;
using HostCallback = IntPtr (*)(AEffect*, Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt);
using Dispatcher = IntPtr (*)(AEffect*, Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt);
using Process32 = void (*)(AEffect*, float** inputs, float** outputs, Int32 frames);
using Process64 = void (*)(AEffect*, double** inputs, double** outputs, Int32 frames);
using SetParameter = void (*)(AEffect*, Int32 index, float value);
using GetParameter = float (*)(AEffect*, Int32 index);
using Entry = AEffect* (*)(HostCallback);

struct AEffect {
    Int32 magic;  // 'VstP'
    Dispatcher dispatcher;
    Process32 process;  // the old accumulating call
    SetParameter setParameter;
    GetParameter getParameter;
    Int32 numPrograms;
    Int32 numParams;
    Int32 numInputs;
    Int32 numOutputs;
    Int32 flags;
    IntPtr reserved1;
    IntPtr reserved2;
    Int32 initialDelay;
    Int32 realQualities;
    Int32 offQualities;
    float ioRatio;
    void* object;
    void* user;
    Int32 uniqueID;
    Int32 version;
    Process32 processReplacing;
    Process64 processDoubleReplacing;
    char future[56];
};

// Host-to-plug-in opcodes (dispatcher).
enum Opcode : Int32 {
    effOpen = 0, effClose = 1, effSetProgram = 2, effGetProgram = 3, effSetProgramName = 4,
    effGetProgramName = 5, effGetParamLabel = 6, effGetParamDisplay = 7, effGetParamName = 8,
    effSetSampleRate = 10, effSetBlockSize = 11, effMainsChanged = 12, effEditGetRect = 13,
    effEditOpen = 14, effEditClose = 15, effEditIdle = 19, effGetChunk = 23, effSetChunk = 24,
    effProcessEvents = 25, effCanBeAutomated = 26, effString2Parameter = 27,
    effGetProgramNameIndexed = 29, effGetInputProperties = 33, effGetOutputProperties = 34,
    effGetPlugCategory = 35, effSetSpeakerArrangement = 42, effSetBypass = 44,
    effGetEffectName = 45, effGetVendorString = 47, effGetProductString = 48,
    effGetVendorVersion = 49, effVendorSpecific = 50, effCanDo = 51, effGetTailSize = 52,
    effGetParameterProperties = 56, effGetVstVersion = 58, effGetMidiKeyName = 66,
    effBeginSetProgram = 67, effEndSetProgram = 68, effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70, effStartProcess = 71, effStopProcess = 72,
    effSetProcessPrecision = 77, effGetNumMidiInputChannels = 78, effGetNumMidiOutputChannels = 79,
    opcodeCount = 80
};

// Plug-in-to-host opcodes (host callback).
constexpr Int32 audioMasterVersion = 1;

// String limits, each without its terminating zero.
constexpr int maxParamStrLen = 8;
constexpr int maxProgNameLen = 24;
constexpr int maxEffectNameLen = 32;
constexpr int maxVendorStrLen = 64;
constexpr int maxProductStrLen = 64;

// Sizes of the structures some opcodes pass: VstPinProperties,
// VstParameterProperties, MidiKeyName.
constexpr int pinPropertiesSize = 64 + 4 + 4 + 8 + 48;
constexpr int parameterPropertiesSize = 3 * 4 + 64 + 5 * 4 + 8 + 4 * 2 + 24 + 16;
constexpr int midiKeyNameSize = 4 + 4 + 64 + 4 + 4;

} // namespace vstabi
