// What names a file or folder itself, whatever path leads to it.
#pragma once

#include <cstdint>

namespace ca {

// The volume's serial number and the file's identity on it: 128 bits where
// the file system gives them (ReFS among others), else the 64-bit index
// with `indexHigh` 0 (NTFS before Windows 8, FAT, XP and Server 2003).
struct ObjectIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t indexHigh = 0;
    bool Known() const noexcept { return volume != 0 || index != 0 || indexHigh != 0; }
    bool operator==(const ObjectIdentity&) const = default;
};

}  // namespace ca
