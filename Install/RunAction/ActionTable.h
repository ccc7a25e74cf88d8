// The library's exports as RunAction knows them: how the library's include
// schedules each one, and the fields it reads, for --help and the mode line.
#pragma once

#include <windows.h>
#include <msiquery.h>

#include <array>
#include <string>

namespace runaction {

struct ActionInfo {
    const wchar_t* name;
    // "immediate", or how the package runs it in the installation script:
    // "deferred", "rollback", "commit".
    const wchar_t* kind;
    int mode;  // MsiGetMode's further true mode in the script; -1: none
    // What the action reads: properties, or for an action of the script its
    // CustomActionData fields in order, as the include gives them.
    const wchar_t* reads;
};

// Both application-pool actions read the same.
constexpr const wchar_t* PoolActionReads =
    L"CustomActionData 1 [WindowsFolder] | 2 BRENNOWICK_TOOL_FAILURES=[BRENNOWICK_TOOL_FAILURES] "
    L"| 3 BRENNOWICK_TOOL_TIMEOUT=[BRENNOWICK_TOOL_TIMEOUT]; property IS_OS_64BIT (from the machine when deferred)";

constexpr std::array<ActionInfo, 13> ActionTable = {{
    {L"InitializeProperties", L"immediate", -1,
     L"properties REMOVE, ProductCode, ProgramFilesFolder, WindowsFolder, WindowsVolume"},
    {L"FindIIS", L"immediate", -1, L"no property (the registry)"},
    {L"CheckIfIIS7", L"immediate", -1, L"no property (the registry)"},
    {L"CheckIISComponents", L"immediate", -1, L"property IS_OS_64BIT (and the registry)"},
    {L"CheckIIS7CompatibilityComponents", L"immediate", -1, L"property IS_OS_64BIT (and the registry)"},
    {L"ConfigureSecurity", L"deferred", -1,
     L"CustomActionData 1 [INSTALLDIR] | 2 [WindowsFolder] | 3 BRENNOWICK_TOOL_FAILURES=[BRENNOWICK_TOOL_FAILURES] "
     L"| 4 BRENNOWICK_TOOL_TIMEOUT=[BRENNOWICK_TOOL_TIMEOUT] | 5 BRENNOWICK_GRANTS_WITH_CACLS="
     L"[BRENNOWICK_GRANTS_WITH_CACLS]; properties IS_OS_64BIT, USERS, NETWORKSERVICE (from the machine when deferred)"},
    {L"ConfigureASPNETOnIIS", L"deferred", -1,
     PoolActionReads},
    {L"ConfigureASPNETOnIIS64", L"deferred", -1,
     PoolActionReads},
    {L"StartRequiredServices", L"deferred", -1,
     L"CustomActionData 1 BRENNOWICK_TOOL_FAILURES=[BRENNOWICK_TOOL_FAILURES] | 2 [WindowsFolder] "
     L"| 3 BRENNOWICK_TOOL_TIMEOUT=[BRENNOWICK_TOOL_TIMEOUT]; property ProductCode"},
    {L"SaveMachineState", L"deferred", -1,
     L"CustomActionData 1 [INSTALLDIR] | 2 [WindowsFolder] | 3 [RollbackDisabled] "
     L"| 4 BRENNOWICK_TOOL_TIMEOUT=[BRENNOWICK_TOOL_TIMEOUT]; property ProductCode"},
    {L"RestoreMachineState", L"rollback", MSIRUNMODE_ROLLBACK,
     L"CustomActionData 1 [WindowsFolder] | 2 BRENNOWICK_TOOL_TIMEOUT=[BRENNOWICK_TOOL_TIMEOUT]; property ProductCode"},
    {L"ForgetMachineState", L"commit", MSIRUNMODE_COMMIT, L"CustomActionData 1 [WindowsFolder] | 2 [ProductCode]"},
    {L"CheckMachineForConfiguration", L"immediate", -1,
     L"properties BRENNOWICK_TOOL_FAILURES, BRENNOWICK_TOOL_TIMEOUT, BRENNOWICK_GRANTS_WITH_CACLS, "
     L"BRENNOWICK_NO_SERVICE_START, BRENNOWICK_POOL_CREATED_LATER, IIS_7_OR_LATER, APPPOOL_ACTION, IS_OS_64BIT, "
     L"WindowsFolder"},
}};

inline const ActionInfo* ActionNamed(const std::wstring& name) {
    for (const ActionInfo& action : ActionTable) {
        if (name == action.name) return &action;
    }
    return nullptr;
}

// Whether the package runs the action in its installation script.
inline bool RunsInScript(const ActionInfo& action) { return std::wstring(action.kind) != L"immediate"; }

}  // namespace runaction
