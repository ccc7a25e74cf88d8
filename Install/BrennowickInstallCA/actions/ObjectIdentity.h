// What names a file or folder itself, whatever path leads to it.
#pragma once

#include <cstdint>

namespace ca {

// The volume's serial number and the file's index on it.
struct ObjectIdentity {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    bool Known() const noexcept { return volume != 0 || index != 0; }
    bool operator==(const ObjectIdentity&) const = default;
};

}  // namespace ca
