// Whether RunAction may go on, given how its process runs: a run without
// --dry-run changes the machine as the installation does, which runs these
// actions elevated, so it needs an elevated administrator; a dry run changes
// nothing and may run as anyone. Free of Windows headers: the decision is
// tested on its own.
#pragma once

#include <string>

namespace runaction {

enum class Elevation {
    Elevated,
    NotElevated,
    Unknown,  // the process's token could not be read
};

// What the token said; `error` tells why it could not be read (Unknown).
// One value, so that the error is read after the token, never before.
struct ElevationReading {
    Elevation elevation = Elevation::Unknown;
    unsigned long error = 0;
};

// Empty when the run may go on; otherwise the reason it may not, one line
// that says what to do.
inline std::wstring RunRefusal(bool dryRun, const ElevationReading& reading) {
    const auto [elevation, error] = reading;
    if (dryRun || elevation == Elevation::Elevated) return {};
    const std::wstring remedy =
        L"open the command prompt with \"Run as administrator\", or preview with --dry-run, which changes nothing";
    if (elevation == Elevation::NotElevated) {
        return L"a run without --dry-run changes the machine and needs an elevated administrator, "
               L"and this process is not elevated; " + remedy;
    }
    return L"cannot tell whether this process is elevated (error " + std::to_wstring(error) +
           L"), and a run without --dry-run needs an elevated administrator; " + remedy;
}

}  // namespace runaction
