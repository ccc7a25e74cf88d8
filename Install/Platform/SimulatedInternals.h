// Helpers shared by the parts of the simulated Windows; not for the tests.
#pragma once

#include "SimulatedWindows.h"

namespace sim {

inline Text Copy(const char16_t* text) { return text ? Text(text) : Text(); }
inline std::uintptr_t Raw(win::HKey key) { return static_cast<std::uintptr_t>(key); }
inline std::uintptr_t Raw(win::Handle handle) { return static_cast<std::uintptr_t>(handle); }

// Disk files behind CreateFileW and ReadFile (SimulatedFileSystem.cpp).
win::Handle OpenDiskFile(Windows& w, const Text& path, std::uint32_t access, std::uint32_t disposition,
                         bool inheritable, std::uint32_t flags);
bool ReadDiskFile(Windows& w, Windows::FileHandle& file, void* buffer, std::uint32_t bytesToRead,
                  std::uint32_t* bytesRead);

}  // namespace sim
