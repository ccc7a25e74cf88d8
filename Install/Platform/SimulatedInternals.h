// Helpers shared by the parts of the simulated Windows; not for the tests.
#pragma once

#include "SimulatedWindows.h"

namespace sim {

inline Text Copy(const char16_t* text) { return text ? Text(text) : Text(); }
inline std::uintptr_t Raw(win::HKey key) { return static_cast<std::uintptr_t>(key); }
inline std::uintptr_t Raw(win::Handle handle) { return static_cast<std::uintptr_t>(handle); }

}  // namespace sim
