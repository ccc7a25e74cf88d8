// What RunAction sees of an action: the messages it sends, the programs it
// starts and the properties it sets, each printed as it happens; and the view
// of a deferred action or of a machine left alone (--dry-run).
#pragma once

#include "Installer.h"

#include <windows.h>
#include <msi.h>

#include <string>
#include <vector>

namespace runaction {

struct Observation {
    const Installer* installer = nullptr;
    MSIHANDLE session = 0;
    bool dryRun = false;
    bool deferred = false;
    // In a deferred run, the one mode besides SCHEDULED that MsiGetMode
    // answers true for: MSIRUNMODE_ROLLBACK or MSIRUNMODE_COMMIT; or none (-1).
    int scriptMode = -1;
    int answer = 1;  // the user interface's answer to each message of the action
};

// Installs the message handler for the process (no internal user interface):
// call before the session opens.
void ListenToMessages(const Installer& installer);

// The functions RunAction observes that the module imports, and the ones of
// them it could not redirect, each with the reason. CreateProcessW always
// counts: a module that does not import it starts programs unseen.
struct Coverage {
    unsigned observed = 0;
    std::vector<std::wstring> unredirected;
};

// Points the module's imports of CreateProcessW, GetExitCodeProcess,
// CreateFileW, MoveFileExW, DeleteFileW, SetNamedSecurityInfoW,
// GetProcAddress, MsiSetPropertyW, MsiGetPropertyW, MsiGetMode and
// MsiProcessMessage at RunAction's own, which print and then act as the
// observation (set later with Watch) says: in a dry run no program starts, a
// file opened to be changed is the null device, and no file is moved or
// deleted and no access list set; an object opened with ntdll's NtOpenFile
// is opened without WRITE_DAC and WRITE_OWNER. Its look-ups of those kernel32,
// advapi32 and ntdll functions give RunAction's own too.
Coverage Observe(HMODULE module, const Installer& installer);

// What the redirected functions do from now on.
void Watch(const Observation& observation);

// After a real run: the word of a service start that the run wrote (only the
// rollback of an installation reads it, and RunAction runs none) is removed,
// with a "removed:" line; one that was there before the run is kept and
// named with how to remove it ("kept:").
void RemoveWordOfStart();

// "1 of 6 imports that RunAction observes are not redirected: ..."
std::wstring Describe(const Coverage& coverage);

}  // namespace runaction
