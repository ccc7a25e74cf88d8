// Whether IIS holds an application pool, read from its configuration file
// without starting a tool: CheckMachineForConfiguration asks before any file
// is copied whether the pool that a pool action changes is there.
#pragma once

#include "Text.h"

#include <cstddef>
#include <string_view>

namespace ca {

enum class PoolPresence {
    Present,  // the file names the pool among its application pools
    Absent,   // the file was read and understood, and names no such pool
    Unknown,  // the file could not be read or understood: `why` says so
};

struct PoolLookup {
    PoolPresence presence = PoolPresence::Unknown;
    Text why;  // for Unknown: "could not be read (error 2)", "is not well-formed XML at byte 120", ...
};

// The largest configuration file read; a larger one counts as not understood.
inline constexpr std::size_t LargestPoolConfiguration = 8u << 20;

// IIS's configuration file under the Windows folder:
// system32\inetsrv\config\applicationHost.config.
Text PoolConfigurationPath(const Text& windowsFolder);

// Looks for `pool` (ASCII, compared without case, as IIS compares pool names)
// among the <add name="..."/> children of
// configuration/system.applicationHost/applicationPools in `bytes`, UTF-8
// text with or without its byte-order mark. A later <remove name="..."/> or
// <clear/> in that section takes an earlier entry away. Anything this reader
// does not follow (another encoding, a document type, the section kept in
// another file, XML that is not well-formed, nesting deeper than 64) gives
// Unknown rather than a guess.
PoolLookup FindApplicationPool(std::string_view bytes, std::string_view pool);

// The same, from the file at `path`, read with the WoW64 file-system
// redirection off (a 32-bit process reads the 64-bit system32, where IIS
// keeps it) and at most LargestPoolConfiguration bytes of it.
PoolLookup FindApplicationPoolIn(const Text& path, std::string_view pool);

}  // namespace ca
