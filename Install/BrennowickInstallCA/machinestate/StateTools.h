// What Save and Restore both ask of the machine: the pool's flag through
// APPCMD, the service's name and state, the record's presence, and how an
// error or a tool's outcome reads in a line.
#pragma once

#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "Text.h"

#include <cstddef>

namespace ca {

inline constexpr const char16_t* PoolName = u"BrennowickAppPool";

// Every this many objects of a tree, the action data names the one at hand.
inline constexpr std::size_t ObjectsPerAnnouncement = 256;

// The entries a record may hold: the names of the granted accounts as an
// operator knows them, for the lines about them.
inline constexpr const char16_t* GrantedAccountsText = u"NETWORK SERVICE, IIS_IUSRS and Users";

// "error 2 (The system cannot find the file specified.)", or without the
// text where the system has none.
Text ErrorWithText(std::uint32_t error);

// "APPCMD exited with code 5", "... could not be started (error 2 (...))".
Text ToolOutcome(const ToolRun& run, TextView tool);

// APPCMD prints "true" or "false"; for a pool that does not exist it exits
// with 1168 (ERROR_NOT_FOUND). Any other outcome reads nothing: "", with why.
struct PoolReading {
    Text value;              // "true", "false", "absent" or ""
    Text why;                // of a reading that failed: "APPCMD exited with code 5"
    bool pretended = false;  // a dry run: APPCMD was never asked
    bool cancelled = false;  // Cancel was heard
};
PoolReading ReadPool(win::MsiHandle install, const Text& windowsFolder, ToolWatch& watch);
// "set apppool ... /enable32BitAppOnWin64:<value>", run.
ToolRun SetPool(win::MsiHandle install, const Text& windowsFolder, const Text& value, ToolWatch& watch);

Text ServiceName();
const char16_t* StateWord(ServiceRunState state);

// Whether a file is at the path: 0, or the error of the open (2 or 3 when
// nothing is there).
std::uint32_t FileThere(const Text& path);

// Deletes the record or the word beside it: true when it is gone (or never was).
bool DeleteStateFile(const Text& path, std::uint32_t& error);

}  // namespace ca
