#include "Elevation.h"

#include <windows.h>

#include <memory>

namespace runaction {
namespace {

// Windows before Vista has no elevation: a member of Administrators runs
// with its full rights.
ElevationReading AdministratorsMembership() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &administrators)) {
        return {Elevation::Unknown, GetLastError()};
    }
    const std::unique_ptr<void, decltype(&FreeSid)> sid(administrators, FreeSid);
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, sid.get(), &member)) return {Elevation::Unknown, GetLastError()};
    return {member ? Elevation::Elevated : Elevation::NotElevated, ERROR_SUCCESS};
}

}  // namespace

ElevationReading ProcessElevation() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return {Elevation::Unknown, GetLastError()};
    const std::unique_ptr<void, decltype(&CloseHandle)> token(opened, CloseHandle);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
        const DWORD error = GetLastError();
        // XP and Server 2003 know no TokenElevation.
        if (error == ERROR_INVALID_PARAMETER) return AdministratorsMembership();
        return {Elevation::Unknown, error};
    }
    return {elevation.TokenIsElevated != 0 ? Elevation::Elevated : Elevation::NotElevated, ERROR_SUCCESS};
}

}  // namespace runaction
