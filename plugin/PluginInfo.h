#pragma once

// Who the plug-in says it is, in every format.
namespace velloran::plugin {

inline constexpr const char* pluginName = "Velloran";
inline constexpr const char* vendorName = "quorvane";
inline constexpr const char* productName = "quorvane Velloran";
inline constexpr const char* description = "Stereo reverb: diffusion into a regenerating feedback network";
inline constexpr const char* versionString = VELLORAN_VERSION;
inline constexpr int versionMajor = VELLORAN_VERSION_MAJOR;
inline constexpr int versionMinor = VELLORAN_VERSION_MINOR;
inline constexpr int versionPatch = VELLORAN_VERSION_PATCH;
// 1.0.0 is 1000, the VST 2.4 vendor version.
inline constexpr int versionNumber = versionMajor * 1000 + versionMinor * 100 + versionPatch;

} // namespace velloran::plugin
