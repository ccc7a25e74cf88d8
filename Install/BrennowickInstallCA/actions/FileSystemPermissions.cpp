// ConfigureSecurity: gives the network-service account and IIS_IUSRS (and, on
// the configuration files and the web files, the users group) full control
// over the installed application and ASP.NET's temporary folder with cacls.
#include "../ActionFields.h"
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../SessionServices.h"
#include "../ToolFailurePolicy.h"
#include "../security/AccessLists.h"
#include "DeferredRunInputs.h"
#include "../security/SecurityTargets.h"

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
    const ToolFailureGuard guard(install, ActionName, policy);
    ToolWatch watch(install, rules->limitSeconds);
    const Text is64Bit = ReadIsOs64Bit(install);
    Text users;
    Text networkService;
    // A failed lookup has been reported under its own name.
    if (!ReadAccountName(install, UsersAccount, users) ||
        !ReadAccountName(install, NetworkServiceAccount, networkService))
        return ActionFailed;
    RequireNoQuotationMark(install, InstallFolderField, installFolder);
    RequireNoQuotationMark(install, WindowsFolderField, windowsFolder);
    RequireNoQuotationMark(install, u"The name of the users group (USERS)", users);
    RequireNoQuotationMark(install, u"The name of the network-service account (NETWORKSERVICE)", networkService);
    RequireAbsolutePath(install, InstallFolderField, installFolder);
    RequireAbsolutePath(install, WindowsFolderField, windowsFolder);

    // The targets in the order of the commands; under the "fail" policy a
    // missing target is skipped and the first tool that fails ends the action.
    const CaclsPatterns patterns = BuildPatterns(networkService, users);
    for (const SecurityTarget& target : SecurityTargets(installFolder, windowsFolder, is64Bit == u"1")) {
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

}  // namespace
}  // namespace ca

CA_EXPORT ConfigureSecurity(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"ConfigureSecurity", ca::OtherFailures::Report,
                                 [&] { return ca::GrantApplicationAccess(install); });
}
