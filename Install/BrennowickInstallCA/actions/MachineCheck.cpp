// CheckMachineForConfiguration: run immediate, before InstallValidate, so
// before any file is copied. It refuses a value of the library's properties
// that names nothing, and looks at what the configuration actions that the
// include will run meet on this machine: the service, APPCMD and IIS's pool,
// ASP.NET's temporary folder, the accounts ConfigureSecurity grants to, links
// where it grants. Each finding names the thing as an operator knows it and
// says what makes it right. What would fail an action under "fail" ends the
// installation now under "fail", in one error; everything else, and
// everything under "log", goes into the log and the installation goes on.
// It starts no tool and changes nothing.
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "../ToolFailurePolicy.h"
#include "../iis/PoolConfiguration.h"
#include "../security/AccessLists.h"
#include "../security/SecurityTargets.h"
#include "DeferredRunInputs.h"

#include <algorithm>
#include <vector>

namespace ca {
namespace {

constexpr const char16_t* ActionName = u"CheckMachineForConfiguration";
constexpr std::string_view PoolName = "BrennowickAppPool";

// The configuration actions that will run, by the conditions the include
// gives them, and how they will run.
struct Planned {
    bool startsService = false;
    bool grantsAccess = false;
    bool grantsWithCacls = false;    // BRENNOWICK_GRANTS_WITH_CACLS=1: cacls names each account
    const char16_t* poolAction = nullptr;  // none: no pool action
    bool poolActionRunsTool = false;  // on 64-bit Windows only; elsewhere it skips
    bool poolCreatedLater = false;    // BRENNOWICK_POOL_CREATED_LATER: the package makes the pool itself
    bool is64BitWindows = false;
};

Planned PlannedActions(win::MsiHandle install) {
    Planned planned;
    planned.startsService = GetInstallerProperty(install, u"BRENNOWICK_NO_SERVICE_START").empty();
    planned.is64BitWindows = ReadIsOs64Bit(install) == u"1";
    if (GetInstallerProperty(install, u"IIS_7_OR_LATER") != u"1") return planned;
    planned.grantsAccess = true;
    planned.grantsWithCacls = TrimWhiteSpace(GetInstallerProperty(install, u"BRENNOWICK_GRANTS_WITH_CACLS")) == u"1";
    const Text pool = GetInstallerProperty(install, u"APPPOOL_ACTION");
    if (pool == u"ConfigureASPNETOnIIS") planned.poolAction = u"ConfigureASPNETOnIIS";
    if (pool == u"ConfigureASPNETOnIIS64") planned.poolAction = u"ConfigureASPNETOnIIS64";
    planned.poolActionRunsTool = planned.poolAction != nullptr && planned.is64BitWindows;
    // Any value, as for BRENNOWICK_NO_SERVICE_START.
    planned.poolCreatedLater = !GetInstallerProperty(install, u"BRENNOWICK_POOL_CREATED_LATER").empty();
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

// What the check found: `blocking`, what fails an action under "fail" (the
// tool it starts fails, or it refuses to go on); `notes`, what the actions
// meet without failing under either policy. Each list "; "-separated.
struct Findings {
    Text blocking;
    Text notes;
};

void Add(Text& list, const Text& item) {
    if (!list.empty()) list += u"; ";
    list += item;
}

void CheckService(Findings& found) {
    Text service;
    LoadResourceString(service, ServiceNameString);
    const ServiceStatusReport report = QueryServiceRunState(service);
    if (report.state != ServiceRunState::Missing) return;
    Add(found.blocking, FormatText("the service \"%s\" is not installed, and StartRequiredServices starts it: "
                                   "install (register) the service first, or set BRENNOWICK_NO_SERVICE_START=1 "
                                   "to leave that action out",
                                   {service}));
}

// The pool actions run APPCMD on 64-bit Windows only, from the 64-bit
// system32, which IIS's configuration beside it shares.
void CheckPool(win::MsiHandle install, const Planned& planned, Findings& found) {
    const Text windowsFolder = GetInstallerProperty(install, u"WindowsFolder");
    const Text tool = JoinPath(windowsFolder, u"system32\\inetsrv\\APPCMD.exe");
    bool toolMissing = AbsoluteRootLength(tool) == 0;
    if (!toolMissing) {
        const RedirectionOff redirectionOff;  // where the action starts it
        toolMissing = TargetMissing(tool);
    }
    if (toolMissing)
        Add(found.blocking, FormatText("IIS's APPCMD (\"%s\") is not there, and %s runs it: install IIS (the Web "
                                       "Server role), which brings it, or set APPPOOL_ACTION=none to leave the "
                                       "pool action out",
                                       {tool, planned.poolAction}));
    // The package makes the pool itself later in its sequence: not there yet.
    if (planned.poolCreatedLater) return;
    const Text configuration = PoolConfigurationPath(windowsFolder);
    const PoolLookup pool = AbsoluteRootLength(configuration) == 0
                                ? PoolLookup{PoolPresence::Unknown, u"has no absolute path"}
                                : FindApplicationPoolIn(configuration, PoolName);
    if (pool.presence == PoolPresence::Absent)
        Add(found.blocking,
            FormatText("IIS has no application pool \"BrennowickAppPool\" (\"%s\" holds none), and %s changes it: "
                       "create the pool first; a package that creates it later in its sequence sets "
                       "BRENNOWICK_POOL_CREATED_LATER=1; APPPOOL_ACTION=none leaves the pool action out",
                       {configuration, planned.poolAction}));
    if (pool.presence == PoolPresence::Unknown)
        Add(found.notes, FormatText("whether IIS has the application pool \"BrennowickAppPool\", which %s "
                                    "changes, could not be checked: \"%s\" %s",
                                    {planned.poolAction, configuration, pool.why}));
}

// The accounts by the names an operator knows them by; the check looks up
// the names Windows gives their SIDs in its own language.
struct GrantedAccount {
    const char16_t* known;  // "the group IIS_IUSRS"
    const char16_t* sidText;
    const char16_t* makesIt;  // what brings the account, or null for one every Windows has
};
constexpr GrantedAccount GrantedAccounts[] = {
    {u"the account NETWORK SERVICE", u"S-1-5-20", nullptr},
    {u"the group Users", u"S-1-5-32-545", nullptr},
    {u"the group IIS_IUSRS", u"S-1-5-32-568", u"install IIS (the Web Server role), which makes it"},
};

// Granted by SID, a name that does not resolve fails nothing; cacls looks
// each name up (IIS_IUSRS by that name) and ConfigureSecurity names the
// other two in its commands, so on the cacls route it fails the action.
void CheckAccounts(const Planned& planned, Findings& found) {
    for (const GrantedAccount& account : GrantedAccounts) {
        Text name;
        std::uint32_t error = 0;
        if (LookupAccountName(account.sidText, name, error)) continue;
        if (!planned.grantsWithCacls) {
            Add(found.notes, FormatText("%s (SID %s) has no name on this machine (error %d): ConfigureSecurity "
                                        "grants to the SID all the same%s%s",
                                        {account.known, account.sidText, error, account.makesIt ? u"; " : u"",
                                         account.makesIt ? account.makesIt : u""}));
            continue;
        }
        Add(found.blocking,
            FormatText("%s (SID %s) has no name on this machine (error %d), and ConfigureSecurity names it in its "
                       "cacls commands under BRENNOWICK_GRANTS_WITH_CACLS=1: %s%sleave BRENNOWICK_GRANTS_WITH_CACLS "
                       "unset so that ConfigureSecurity grants by SID",
                       {account.known, account.sidText, error, account.makesIt ? account.makesIt : u"",
                        account.makesIt ? u", or " : u""}));
    }
}

// How a link stands to the target it was met for.
Text LinkItem(const Text& link, const Text& target) {
    if (link == target)
        return FormatText("\"%s\" is a link (a junction or a symbolic link), on which ConfigureSecurity grants "
                          "nothing: put the folder or file itself in its place",
                          {link});
    const bool inside = link.size() > target.size() && link.compare(0, target.size(), target) == 0 &&
                        link[target.size()] == u'\\';
    return FormatText(inside ? "\"%s\" is a link (a junction or a symbolic link) inside \"%s\", which cacls would "
                               "follow: remove it, or leave BRENNOWICK_GRANTS_WITH_CACLS unset so that "
                               "ConfigureSecurity leaves it alone"
                             : "\"%s\" is a link (a junction or a symbolic link) on the way to \"%s\", through "
                               "which ConfigureSecurity grants nothing: put the folder itself in its place",
                      {link, target});
}

// ConfigureSecurity grants on no link and through none: a target that is a
// link, or one on the way to it, fails it under "fail" (on the cacls route
// a link anywhere in the tree does too). A target not there yet is the
// installation's to make, except ASP.NET's folder, which it skips. The
// check runs as the installing user, the action as LocalSystem: a path this
// user cannot look at is a note, the action looks again. Each link is named
// once, for the first target it stands in the way of.
void CheckSecurityTargets(win::MsiHandle install, const Planned& planned, Findings& found) {
    const Text installFolder = GetInstallerProperty(install, u"INSTALLDIR");
    const Text windowsFolder = GetInstallerProperty(install, u"WindowsFolder");
    const Text aspNetFolder = AspNetTemporaryFolder(windowsFolder, planned.is64BitWindows);
    std::vector<Text> named;
    for (const SecurityTarget& target : SecurityTargets(installFolder, windowsFolder, planned.is64BitWindows)) {
        const bool aspNet = target.path == aspNetFolder;
        if (AbsoluteRootLength(target.path) == 0) {
            if (aspNet)
                Add(found.notes, FormatText("ASP.NET 4's temporary folder \"%s\" has no absolute path, so "
                                            "ConfigureSecurity grants nothing on it",
                                            {target.path}));
            continue;
        }
        const LinkOnTheWay link =
            FirstLinkOnTheWay(installFolder, target.path, target.recursive && planned.grantsWithCacls);
        if (link.path.empty()) {
            if (aspNet && link.targetMissing)
                Add(found.notes, FormatText("ASP.NET 4's temporary folder \"%s\" does not exist, so "
                                            "ConfigureSecurity will skip it: install ASP.NET 4, which makes it, "
                                            "and repair this product to have it granted",
                                            {target.path}));
            continue;
        }
        if (std::find(named.begin(), named.end(), link.path) != named.end()) continue;
        named.push_back(link.path);
        if (link.error == 0)
            Add(found.blocking, LinkItem(link.path, target.path));
        else
            Add(found.notes, FormatText("whether \"%s\" is a link could not be checked (error %d): "
                                        "ConfigureSecurity looks again when it runs",
                                        {link.path, link.error}));
    }
}

Text PlannedList(const Planned& planned) {
    Text names;
    auto add = [&](const char16_t* name) {
        if (!names.empty()) names += u", ";
        names += name;
    };
    if (planned.startsService) add(u"StartRequiredServices");
    if (planned.grantsAccess) add(u"ConfigureSecurity");
    if (planned.poolAction != nullptr) add(planned.poolAction);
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
    Findings found;
    if (planned.startsService) CheckService(found);
    if (planned.poolActionRunsTool) CheckPool(install, planned, found);
    if (planned.grantsAccess) {
        CheckAccounts(planned, found);
        CheckSecurityTargets(install, planned, found);
    }
    if (found.blocking.empty() && found.notes.empty()) {
        LogInfo(install, "%s: nothing is missing for the configuration actions that will run (%s)",
                {ActionName, actions});
        return ActionSucceeded;
    }
    if (!found.notes.empty())
        LogInfo(install, "%s: noted for the configuration actions that will run (%s), none of which fails them: %s",
                {ActionName, actions, found.notes});
    if (found.blocking.empty()) return ActionSucceeded;
    const bool fails = *policy == ToolFailures::Fail;
    const Text text = FormatText("%s: the configuration actions that will run (%s) miss on this machine: %s. "
                                 "BRENNOWICK_TOOL_FAILURES is \"%s\": %s",
                                 {ActionName, actions, found.blocking, fails ? u"fail" : u"log",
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
