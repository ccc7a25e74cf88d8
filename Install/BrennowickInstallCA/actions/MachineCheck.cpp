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
#include "../security/SecurityTargets.h"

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
    constexpr const char16_t* Consequence = u"No file has been installed.";
    const std::optional<ToolFailures> policy = ToolFailuresNamed(failures);
    if (!policy) {
        RefuseToolFailures(install, ActionName, failures, Consequence);
        return policy;
    }
    const Text timeout = TrimWhiteSpace(GetInstallerProperty(install, u"BRENNOWICK_TOOL_TIMEOUT"));
    if (!ToolTimeoutNamed(timeout)) {
        RefuseToolTimeout(install, ActionName, timeout, Consequence);
        return std::nullopt;
    }
    return policy;
}

// One more thing missing, after "; " when it is not the first.
void Add(Text& missing, const Text& what) {
    if (!missing.empty()) missing += u"; ";
    missing += what;
}

void CheckService(Text& missing) {
    Text service;
    LoadResourceString(service, ServiceNameString);
    const ServiceStatusReport report = QueryServiceRunState(service);
    if (report.state != ServiceRunState::Missing) return;
    Add(missing, FormatText("the service \"%s\", which StartRequiredServices starts "
                            "(BRENNOWICK_NO_SERVICE_START=1 leaves that action out)",
                            {service}));
}

void CheckAppCmd(win::MsiHandle install, const char16_t* poolAction, Text& missing) {
    // The pool actions run APPCMD on 64-bit Windows only.
    if (ReadIsOs64Bit(install) != u"1") return;
    const Text tool = JoinPath(GetInstallerProperty(install, u"WindowsFolder"), u"system32\\inetsrv\\APPCMD.exe");
    const RedirectionOff redirectionOff;  // the 64-bit system32, where the action starts it
    if (AbsoluteRootLength(tool) != 0 && !TargetMissing(tool)) return;
    Add(missing, FormatText("IIS's APPCMD (\"%s\"), which %s runs", {tool, poolAction}));
}

void CheckSecurityTargets(win::MsiHandle install, Text& missing) {
    const Text folder =
        AspNetTemporaryFolder(GetInstallerProperty(install, u"WindowsFolder"), ReadIsOs64Bit(install) == u"1");
    if (AbsoluteRootLength(folder) == 0 || TargetMissing(folder))
        Add(missing, FormatText("ASP.NET 4's temporary folder \"%s\", on which ConfigureSecurity grants "
                                "access (ASP.NET 4 makes it)",
                                {folder}));
    // The names ConfigureSecurity's commands use, as a deferred run takes them
    // on Windows: from the accounts' SIDs.
    for (const WellKnownAccount& account : {NetworkServiceAccount, UsersAccount, WellKnownAccount{IisUsersSid, u""}}) {
        Text name;
        std::uint32_t error = 0;
        if (LookupAccountName(account.sidText, name, error)) continue;
        Add(missing, FormatText("the account of SID %s, to which ConfigureSecurity grants access (its name "
                                "could not be looked up: error %d)",
                                {account.sidText, error}));
    }
}

Text PlannedList(const Planned& planned) {
    Text names;
    if (planned.startsService) names = u"StartRequiredServices";
    if (planned.grantsAccess) names += names.empty() ? u"ConfigureSecurity" : u", ConfigureSecurity";
    if (planned.poolAction != nullptr) {
        if (!names.empty()) names += u", ";
        names += planned.poolAction;
    }
    return names;
}

std::uint32_t CheckMachine(win::MsiHandle install) {
    const std::optional<ToolFailures> policy = CheckPropertyValues(install);
    if (!policy) return ActionFailed;
    const Planned planned = PlannedActions(install);
    const Text actions = PlannedList(planned);
    if (actions.empty()) {
        LogInfo(install, "%s: no configuration action will run; nothing to check", {ActionName});
        return ActionSucceeded;
    }
    Text missing;
    if (planned.startsService) CheckService(missing);
    if (planned.poolAction != nullptr) CheckAppCmd(install, planned.poolAction, missing);
    if (planned.grantsAccess) CheckSecurityTargets(install, missing);
    if (missing.empty()) {
        LogInfo(install, "%s: nothing is missing for the configuration actions that will run (%s)",
                {ActionName, actions});
        return ActionSucceeded;
    }
    const bool fails = *policy == ToolFailures::Fail;
    const Text text = FormatText("%s: the configuration actions that will run (%s) miss on this machine: %s. "
                                 "BRENNOWICK_TOOL_FAILURES is \"%s\": %s",
                                 {ActionName, actions, missing, fails ? u"fail" : u"log",
                                  fails ? u"the installation stops here, before any file is copied."
                                        : u"the installation goes on, and each action's lines show what failed"});
    if (!fails) {
        LogInfo(install, text);
        return ActionSucceeded;
    }
    ShowInstallerMessage(install, text, win::InstallMessageError | win::MbIconError);
    return ActionFailed;
}

}  // namespace
}  // namespace ca

CA_EXPORT CheckMachineForConfiguration(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"CheckMachineForConfiguration", ca::OtherFailures::Report,
                                 [&] { return ca::CheckMachine(install); });
}
