// ConfigureSecurity: gives the network-service account and IIS_IUSRS (and, on
// the configuration files and the web files, the users group) full control
// over the installed application and ASP.NET's temporary folder: itself, on
// each object's handle, or with cacls where the package asks for it.
#include "../ActionFields.h"
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../SessionServices.h"
#include "../ToolFailurePolicy.h"
#include "../security/AccessEntries.h"
#include "../security/AccessLists.h"
#include "../security/Grants.h"
#include "../security/SecurityTargets.h"
#include "DeferredRunInputs.h"

namespace ca {
namespace {

// What follows the quoted target path in each kind of cacls command. The
// account names are put in as texts, never read as formats: a "%" in a
// localized name reaches the tool as it stands.
struct CaclsPatterns {
    Text twoAccounts;
    Text threeAccounts;
    Text threeAccountsRecursive;
};

CaclsPatterns BuildPatterns(const Text& networkService, const Text& users) {
    return {
        FormatText("\" /E /P \"%s\":F IIS_IUSRS:F", {networkService}),
        FormatText("\" /E /P \"%s\":F \"%s\":F IIS_IUSRS:F", {networkService, users}),
        FormatText("\" /E /T /P \"%s\":F \"%s\":F IIS_IUSRS:F", {networkService, users}),
    };
}

// The target stands between quotation marks. Windows programs read backslashes
// right before a quotation mark as escapes ("C:\App\" would swallow the
// closing mark and run into the switches), so each trailing backslash (a
// root's) is doubled: cacls then receives the folder exactly as it was given.
Text CaclsCommand(const Text& target, const Text& pattern) {
    const std::size_t kept = target.find_last_not_of(u'\\');
    const std::size_t trailing = target.size() - (kept == Text::npos ? 0 : kept + 1);
    return FormatText("cacls \"%s%s%s", {target, TextView(target).substr(target.size() - trailing), pattern});
}

constexpr const char16_t* ActionName = u"ConfigureSecurity";

// What cacls says, and its exit code, go into the log. Under the package's
// "log" policy the outcome is not examined further: a target that is missing
// or a tool that cannot start leaves the remaining commands to run.
ToolRun RunCacls(win::MsiHandle install, ToolWatch& watch, const Text& target, const Text& pattern) {
    watch.Announce(target);
    return RunTool(install, nullptr, CaclsCommand(target, pattern).c_str(), WaitUntilEnded, &watch, 0);
}

// cacls runs as LocalSystem and follows links: a junction or symbolic link
// that another account put in place of a target, of a folder on the way to
// it, or anywhere in the /T tree would take the grant to whatever it leads
// to. Such a command is not run; under the policy that counts as the tool's
// failure. (A link swapped in between this check and cacls' own open is
// beyond what a check can see.) `missing`: the target is not there. False:
// the action stops.
bool LinkCheckLetsGoOn(win::MsiHandle install, const ToolFailureGuard& guard, const Text& installFolder,
                       const SecurityTarget& target, bool& run, bool& missing) {
    const LinkOnTheWay link = FirstLinkOnTheWay(installFolder, target.path, target.recursive);
    missing = link.targetMissing;
    run = link.path.empty();
    if (run) return true;
    const Text why = link.error == 0
                         ? FormatText("cacls was not run on \"%s\": %s is a link (a junction or a symbolic link), "
                                      "which cacls would follow",
                                      {target.path, link.path})
                         : FormatText("cacls was not run on \"%s\": whether %s is a link could not be checked "
                                      "(error %d)",
                                      {target.path, link.path, link.error});
    LogInfo(install, why);
    return guard.MayGoOnWithout(why);
}

// Under "fail", a target that is not there is left out rather than handed to
// cacls, which would fail on it: the targets are the library's fixed list,
// and a package need not have every one of them. Under "log" every command
// runs as it always did.
bool SkipMissingTarget(win::MsiHandle install, ToolFailures policy, bool missing, const Text& target) {
    if (policy != ToolFailures::Fail || !missing) return false;
    LogInfo(install, "Skipped \"%s\": it does not exist, so cacls is not run on it", {target});
    return true;
}

// A dry run starts no cacls, so its commands cannot show a missing target:
// one line names it.
void NoteMissingInDryRun(win::MsiHandle install, const ToolRun& run, bool missing, const Text& target) {
    if (run.pretended && missing)
        LogInfo(install, "\"%s\" does not exist: cacls would fail on it", {target});
}

// The six cacls commands, with the link checks, when the package sets
// BRENNOWICK_GRANTS_WITH_CACLS=1.
std::uint32_t GrantWithCacls(win::MsiHandle install, const ToolFailureGuard& guard, ToolFailures policy,
                             ToolWatch& watch, const Text& installFolder, const std::vector<SecurityTarget>& targets) {
    Text users;
    Text networkService;
    // A failed lookup has been reported under its own name.
    if (!ReadAccountName(install, UsersAccount, users) ||
        !ReadAccountName(install, NetworkServiceAccount, networkService))
        return ActionFailed;
    RequireNoQuotationMark(install, u"The name of the users group (USERS)", users);
    RequireNoQuotationMark(install, u"The name of the network-service account (NETWORKSERVICE)", networkService);

    // The targets in the order of the commands; under the "fail" policy a
    // missing target is skipped and the first tool that fails ends the action.
    const CaclsPatterns patterns = BuildPatterns(networkService, users);
    for (const SecurityTarget& target : targets) {
        const Text& pattern = target.recursive ? patterns.threeAccountsRecursive
                              : target.usersToo ? patterns.threeAccounts
                                                : patterns.twoAccounts;
        bool clear = true;
        bool missing = false;
        if (!LinkCheckLetsGoOn(install, guard, installFolder, target, clear, missing)) return ActionFailed;
        if (!clear) continue;
        if (SkipMissingTarget(install, policy, missing, target.path)) continue;
        const ToolRun run = RunCacls(install, watch, target.path, pattern);
        if (run.cancelled) return ActionCancelled;
        NoteMissingInDryRun(install, run, missing, target.path);
        if (target.commandLogged) LogInfo(install, CaclsCommand(target.path, pattern));
        if (!guard.MayGoOn(run, u"cacls", target.path)) return ActionFailed;
    }
    return ActionSucceeded;
}

// Whether the library runs in a dry run: the handle lacks the WRITE_DAC it
// was opened with only when whoever loaded it (RunAction) left it out.
bool InDryRun(const OpenObject& object) {
    std::uint32_t granted = 0;
    return win::NtQueryGrantedAccess(object.handle.get(), &granted) == 0 && (granted & win::WriteDac) == 0;
}

// One target's grant on handles. False: the action stops (`result` says how).
// `reached`: the target itself got (or, in a dry run, would get) the grant.
bool GrantTarget(win::MsiHandle install, const ToolFailureGuard& guard, ToolWatch& watch,
                 const Text& installFolder, const SecurityTarget& target, std::optional<bool>& dryRun,
                 std::uint32_t& result, bool& reached) {
    result = ActionSucceeded;
    reached = false;
    const std::vector<TextView> sids = GrantedSids(target.usersToo);
    const WalkOutcome walk =
        OpenByWalk(installFolder, target.path, win::WriteDac | (target.recursive ? win::FileListDirectory : 0));
    if (!walk.Reached()) {
        if (walk.missing) {
            // As a missing target under "log" made cacls fail, and was skipped under "fail".
            LogInfo(install, "Skipped \"%s\": %s does not exist, so nothing is granted on it",
                    {target.path, walk.stoppedAt == target.path ? Text(u"it") : u"\"" + walk.stoppedAt + u"\""});
            return true;
        }
        const Text why = walk.why != LeftAlone::No
                             ? FormatText("No grant on \"%s\": \"%s\" %s",
                                          {target.path, walk.stoppedAt, LeftAloneReason(walk.why)})
                             : FormatText("No grant on \"%s\": \"%s\" could not be opened as itself (error %d)",
                                          {target.path, walk.stoppedAt, walk.error});
        LogInfo(install, why);
        if (guard.MayGoOnWithout(why)) return true;
        result = ActionFailed;
        return false;
    }
    if (!dryRun) dryRun = InDryRun(walk.object);
    const Text names = AccountNames(sids);
    const ObjectGrant grant = GrantOn(walk.object, sids, *dryRun);
    if (grant.result == GrantResult::Failed) {
        const Text why = FormatText("No grant on \"%s\": its access list could not be read or set (error %d)",
                                    {target.path, grant.error});
        LogInfo(install, why);
        if (guard.MayGoOnWithout(why)) return true;
        result = ActionFailed;
        return false;
    }
    reached = true;
    if (*dryRun)
        LogInfo(install, grant.result == GrantResult::Granted ? "Would grant full control of \"%s\" to %s"
                                                              : "Would grant full control of \"%s\" to %s: it has "
                                                                "it already, nothing would change",
                {target.path, names});
    else
        LogInfo(install, grant.result == GrantResult::Granted ? "Granted full control of \"%s\" to %s"
                                                              : "Full control of \"%s\" to %s: already so, "
                                                                "unchanged",
                {target.path, names});
    if (target.recursive) {
        TreeGrantCounts counts;
        if (!GrantBelow(install, walk.object, sids, *dryRun, watch, counts)) {
            result = ActionCancelled;
            return false;
        }
        LogInfo(install,
                *dryRun ? "Below \"%s\", %s would get full control on %d objects, %d have it already, %d left "
                          "alone (%d reparse points, %d files with more than one name), %d could not be changed"
                        : "Below \"%s\", %s got full control on %d objects, %d had it already, %d left alone "
                          "(%d reparse points, %d files with more than one name), %d could not be changed",
                {target.path, names, counts.granted, counts.alreadySo, counts.reparsePoints + counts.hardLinked,
                 counts.reparsePoints, counts.hardLinked, counts.failed});
    }
    return true;
}

// The cacls command a target's grant stands for, the accounts named as
// Windows names them.
Text StandsFor(const SecurityTarget& target) {
    const CaclsPatterns patterns = BuildPatterns(AccountNames({NetworkServiceSid}), AccountNames({UsersSid}));
    return CaclsCommand(target.path, target.recursive ? patterns.threeAccountsRecursive
                                     : target.usersToo ? patterns.threeAccounts
                                                       : patterns.twoAccounts);
}

std::uint32_t GrantApplicationAccess(win::MsiHandle install) {
    const ActionFields fields = ReadActionFields(install, SecurityFields::Layout);
    if (!fields.Fits()) {
        RefuseActionFields(install, ActionName, fields, u"Nothing was changed.");
        return ActionFailed;
    }
    const Text& installFolder = fields[SecurityFields::InstallFolder];
    const Text& windowsFolder = fields[SecurityFields::WindowsFolder];
    const std::optional<ToolRules> rules =
        ReadToolRules(install, ActionName, fields[SecurityFields::ToolFailures], fields[SecurityFields::ToolTimeout]);
    if (!rules) return ActionFailed;
    const ToolFailures policy = rules->failures;
    // "1" takes the cacls route.
    const bool withCacls = fields[SecurityFields::GrantsWithCacls] == u"1";
    if (withCacls)
        LogInfo(install, "BRENNOWICK_GRANTS_WITH_CACLS is \"1\": the grants run as cacls commands; warning: cacls "
                         "follows a junction or link that another account swaps in during its own walk");
    const ToolFailureGuard guard(install, ActionName, policy);
    ToolWatch watch(install, rules->limitSeconds);
    const Text is64Bit = ReadIsOs64Bit(install);
    RequireNoQuotationMark(install, InstallFolderField, installFolder);
    RequireNoQuotationMark(install, WindowsFolderField, windowsFolder);
    RequireAbsolutePath(install, InstallFolderField, installFolder);
    RequireAbsolutePath(install, WindowsFolderField, windowsFolder);
    const std::vector<SecurityTarget> targets = SecurityTargets(installFolder, windowsFolder, is64Bit == u"1");
    if (withCacls) return GrantWithCacls(install, guard, policy, watch, installFolder, targets);

    std::optional<bool> dryRun;
    for (const SecurityTarget& target : targets) {
        if (!watch.Announce(target.path)) return ActionCancelled;
        std::uint32_t result = ActionSucceeded;
        bool reached = false;
        if (!GrantTarget(install, guard, watch, installFolder, target, dryRun, result, reached)) return result;
        if (target.commandLogged && reached) LogInfo(install, "The grant on \"%s\" is what this command gives: %s",
                                          {target.path, StandsFor(target)});
    }
    return ActionSucceeded;
}

}  // namespace
}  // namespace ca

CA_EXPORT ConfigureSecurity(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"ConfigureSecurity", ca::OtherFailures::Report,
                                 [&] { return ca::GrantApplicationAccess(install); });
}
