// CheckMachineForConfiguration: run immediate, before InstallValidate, so
// before any file is copied. It refuses a value of the library's properties
// that names nothing, and lists what the configuration actions that the
// include will run would miss on this machine: the service, APPCMD, ASP.NET's
// temporary folder, the accounts ConfigureSecurity grants to. Under "fail"
// that list ends the installation now, in one error; under "log" it goes into
// the log and the installation goes on. It starts no tool and changes nothing.
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "../ToolFailurePolicy.h"
#include "DeferredRunInputs.h"
#include "SecurityTargets.h"

#include <vector>

namespace ca {
namespace {

constexpr const char16_t* ActionName = u"CheckMachineForConfiguration";

// The local group of IIS 7 and later that each cacls command names.
constexpr const char16_t* IisUsersSid = u"S-1-5-32-568";

// The configuration actions that will run, by the conditions the include
// gives them.
struct Planned {
    bool startsService = false;
    bool grantsAccess = false;
    const char16_t* poolAction = nullptr;  // none: no pool action
};

Planned PlannedActions(win::MsiHandle install) {
    Planned planned;
    planned.startsService = GetInstallerProperty(install, u"BRENNOWICK_NO_SERVICE_START").empty();
    if (GetInstallerProperty(install, u"IIS_7_OR_LATER") != u"1") return planned;
    planned.grantsAccess = true;
    const Text pool = GetInstallerProperty(install, u"APPPOOL_ACTION");
    if (pool == u"ConfigureASPNETOnIIS") planned.poolAction = u"ConfigureASPNETOnIIS";
    if (pool == u"ConfigureASPNETOnIIS64") planned.poolAction = u"ConfigureASPNETOnIIS64";
    return planned;
}

// Every property of the library that takes a fixed set of values is checked
// here, in this one place: a value that names nothing ends the installation
// whatever the policy. Gives the policy, or none after the refusal.
std::optional<ToolFailures> CheckPropertyValues(win::MsiHandle install) {
    const Text failures = TrimWhiteSpace(GetInstallerProperty(install, u"BRENNOWICK_TOOL_FAILURES"));
    const std::optional<ToolFailures> policy = ToolFailuresNamed(failures);
    if (!policy) RefuseToolFailures(install, ActionName, failures, u"No file has been installed.");
    return policy;
}

void CheckService(std::vector<Text>& missing) {
    Text service;
    LoadResourceString(service, ServiceNameString);
    const ServiceStatusReport report = QueryServiceRunState(service);
    if (report.state != ServiceRunState::Missing) return;
    missing.push_back(FormatText(u"the service \"%s\", which StartRequiredServices starts "
                                 u"(BRENNOWICK_NO_SERVICE_START=1 leaves that action out)",
                                 {service}));
}

void CheckAppCmd(win::MsiHandle install, const char16_t* poolAction, std::vector<Text>& missing) {
    // The pool actions run APPCMD on 64-bit Windows only.
    if (ReadIsOs64Bit(install) != u"1") return;
    const Text tool = JoinPath(GetInstallerProperty(install, u"WindowsFolder"), u"system32\\inetsrv\\APPCMD.exe");
    const RedirectionOff redirectionOff;  // the 64-bit system32, where the action starts it
    if (AbsoluteRootLength(tool) != 0 && !TargetMissing(tool)) return;
    missing.push_back(FormatText(u"IIS's APPCMD (\"%s\"), which %s runs", {tool, poolAction}));
}

void CheckSecurityTargets(win::MsiHandle install, std::vector<Text>& missing) {
    const Text folder =
        AspNetTemporaryFolder(GetInstallerProperty(install, u"WindowsFolder"), ReadIsOs64Bit(install) == u"1");
    if (AbsoluteRootLength(folder) == 0 || TargetMissing(folder))
        missing.push_back(FormatText(u"ASP.NET 4's temporary folder \"%s\", on which ConfigureSecurity grants "
                                     u"access (ASP.NET 4 makes it)",
                                     {folder}));
    // The names ConfigureSecurity's commands use, as a deferred run takes them
    // on Windows: from the accounts' SIDs.
    for (const WellKnownAccount& account : {NetworkServiceAccount, UsersAccount, WellKnownAccount{IisUsersSid, u""}}) {
        Text name;
        std::uint32_t error = 0;
        if (LookupAccountName(account.sidText, name, error)) continue;
        missing.push_back(FormatText(u"the account of SID %s, to which ConfigureSecurity grants access (its name "
                                     u"could not be looked up: error %d)",
                                     {account.sidText, error}));
    }
}

Text Listed(const std::vector<Text>& items, const char16_t* separator) {
    Text text;
    for (const Text& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

Text PlannedList(const Planned& planned) {
    std::vector<Text> names;
    if (planned.startsService) names.emplace_back(u"StartRequiredServices");
    if (planned.grantsAccess) names.emplace_back(u"ConfigureSecurity");
    if (planned.poolAction != nullptr) names.emplace_back(planned.poolAction);
    return Listed(names, u", ");
}

std::uint32_t CheckMachine(win::MsiHandle install) {
    const std::optional<ToolFailures> policy = CheckPropertyValues(install);
    if (!policy) return ActionFailed;
    const Planned planned = PlannedActions(install);
    const Text actions = PlannedList(planned);
    if (actions.empty()) {
        LogInfo(install, u"%s: no configuration action will run; nothing to check", {ActionName});
        return ActionSucceeded;
    }
    std::vector<Text> missing;
    if (planned.startsService) CheckService(missing);
    if (planned.poolAction != nullptr) CheckAppCmd(install, planned.poolAction, missing);
    if (planned.grantsAccess) CheckSecurityTargets(install, missing);
    if (missing.empty()) {
        LogInfo(install, u"%s: nothing is missing for the configuration actions that will run (%s)",
                {ActionName, actions});
        return ActionSucceeded;
    }
    if (*policy == ToolFailures::Log) {
        LogInfo(install,
                u"%s: the configuration actions that will run (%s) miss on this machine: %s. "
                u"BRENNOWICK_TOOL_FAILURES is \"log\": the installation goes on, and each action's lines show "
                u"what failed",
                {ActionName, actions, Listed(missing, u"; ")});
        return ActionSucceeded;
    }
    ShowInstallerMessage(install,
                         FormatText(u"%s: the configuration actions that will run (%s) miss on this machine: %s. "
                                    u"BRENNOWICK_TOOL_FAILURES is \"fail\": the installation stops here, before "
                                    u"any file is copied.",
                                    {ActionName, actions, Listed(missing, u"; ")}),
                         win::InstallMessageError | win::MbIconError);
    return ActionFailed;
}

}  // namespace
}  // namespace ca

CA_EXPORT CheckMachineForConfiguration(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"CheckMachineForConfiguration", ca::OtherFailures::Report,
                                 [&] { return ca::CheckMachine(install); });
}
