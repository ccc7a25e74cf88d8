#include "Elevation.h"

#include <windows.h>

#include <memory>

namespace runaction {

Elevation ProcessElevation(unsigned long& error) {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        error = GetLastError();
        return Elevation::Unknown;
    }
    const std::unique_ptr<void, decltype(&CloseHandle)> token(opened, CloseHandle);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        error = GetLastError();
        return Elevation::Unknown;
    }
    error = ERROR_SUCCESS;
    return elevation.TokenIsElevated != 0 ? Elevation::Elevated : Elevation::NotElevated;
}

}  // namespace runaction
