#pragma once

namespace brisvane {

// The version of this build of the program.
inline constexpr const char* VERSION = "1.0.8";

} // namespace brisvane
