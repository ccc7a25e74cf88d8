// Inputs of the configuration actions that Windows hides from deferred runs.
//
// A deferred, rollback or commit action reads only CustomActionData,
// ProductCode and UserSID: every other property reads as the empty text. Where
// IS_OS_64BIT reads empty in such a run, or USERS or NETWORKSERVICE reads
// empty in any run, the machine answers instead, and one log line names the
// value it gave.
#pragma once

#include "Platform.h"
#include "Text.h"
#include "WellKnownAccounts.h"

namespace ca {

// IS_OS_64BIT; in a deferred run where it reads empty, "1" when Windows itself
// is 64-bit and the empty text otherwise.
Text ReadIsOs64Bit(win::MsiHandle install);

// The account's property; where it reads empty (in any run mode), the name
// Windows gives the account's SID. False when that lookup fails: the failure
// has then been reported under the lookup's report name.
bool ReadAccountName(win::MsiHandle install, const WellKnownAccount& account, Text& name);

// The Windows folder that the system itself reports, whose Installer folder
// only administrators can write: the machine-state record and the word of a
// service start are written and read there only, whatever a [WindowsFolder]
// field says (a property that a package or a user sets could move it). One
// line names a `field` that is not empty and is another folder. Empty, after
// a line, when the system does not answer; `error` then says why.
Text ReadSystemWindowsFolder(win::MsiHandle install, TextView field, std::uint32_t& error);

}  // namespace ca
