// ConfigureSecurity: gives the network-service account and IIS_IUSRS (and, on
// the configuration files and the web files, the users group) full control
// over the installed application and ASP.NET's temporary folder with cacls.
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../SessionServices.h"
#include "../ToolFailurePolicy.h"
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
    const Text networkServiceGrant = u"/P \"" + networkService + u"\":F ";
    const Text usersGrant = u"\"" + users + u"\":F ";
    return {
        u"\" /E " + networkServiceGrant + u"IIS_IUSRS:F",
        u"\" /E " + networkServiceGrant + usersGrant + u"IIS_IUSRS:F",
        u"\" /E /T " + networkServiceGrant + usersGrant + u"IIS_IUSRS:F",
    };
}

// cacls looks its target up as a file pattern, and a pattern that ends in a
// backslash matches nothing: the install folder goes without its trailing
// backslashes, except a root's own (C:\ and \\server\share\ name the root).
Text FolderTarget(const Text& folder) {
    const std::size_t root = AbsoluteRootLength(folder);
    std::size_t end = folder.size();
    while (end > root && folder[end - 1] == u'\\') --end;
    return folder.substr(0, end);
}

// The target stands between quotation marks. Windows programs read backslashes
// right before a quotation mark as escapes ("C:\App\" would swallow the
// closing mark and run into the switches), so each trailing backslash (a
// root's) is doubled: cacls then receives the folder exactly as it was given.
Text CaclsCommand(const Text& target, const Text& pattern) {
    const std::size_t kept = target.find_last_not_of(u'\\');
    const std::size_t trailing = target.size() - (kept == Text::npos ? 0 : kept + 1);
    return u"cacls \"" + target + Text(trailing, u'\\') + pattern;
}

constexpr const char16_t* ActionName = u"ConfigureSecurity";

// What cacls says, and its exit code, go into the log. Under the package's
// "log" policy the outcome is not examined further: a target that is missing
// or a tool that cannot start leaves the remaining commands to run.
ToolRun RunCacls(win::MsiHandle install, const Text& target, const Text& pattern) {
    return RunTool(install, nullptr, CaclsCommand(target, pattern).c_str(), WaitUntilEnded);
}

std::uint32_t GrantApplicationAccess(win::MsiHandle install) {
    Text data = GetInstallerProperty(install, u"CustomActionData");
    const Text installFolder = PopToken(data);
    const Text windowsFolder = PopToken(data);
    const std::optional<ToolFailures> policy = ReadToolFailures(install, ActionName, data);
    if (!policy) return ActionFailed;
    const ToolFailureGuard guard(install, ActionName, *policy);
    const Text is64Bit = ReadIsOs64Bit(install);
    Text users;
    Text networkService;
    // A failed lookup has been reported under its own name.
    if (!ReadAccountName(install, UsersAccount, users) ||
        !ReadAccountName(install, NetworkServiceAccount, networkService))
        return ActionFailed;
    for (const TextView input : {TextView(installFolder), TextView(windowsFolder), TextView(users),
                                 TextView(networkService)})
        RequireNoQuotationMark(input);
    RequireAbsolutePath(installFolder);
    RequireAbsolutePath(windowsFolder);

    const CaclsPatterns patterns = BuildPatterns(networkService, users);
    const Text webFiles = JoinPath(installFolder, u"Web Files");
    const Text webConfig = JoinPath(webFiles, u"Config");

    // Under the "fail" policy the first tool that fails ends the action.
    auto grant = [&](const Text& target, const Text& pattern) {
        return guard.MayGoOn(RunCacls(install, target, pattern), u"cacls", target);
    };
    if (!grant(FolderTarget(installFolder), patterns.twoAccounts)) return ActionFailed;
    // The one command the action logs, after cacls has ended.
    const Text webConfigFile = JoinPath(installFolder, u"web.config");
    const ToolRun webConfigRun = RunCacls(install, webConfigFile, patterns.threeAccounts);
    LogInfo(install, CaclsCommand(webConfigFile, patterns.threeAccounts));
    if (!guard.MayGoOn(webConfigRun, u"cacls", webConfigFile)) return ActionFailed;
    if (!grant(webFiles, patterns.threeAccountsRecursive) || !grant(webConfig, patterns.threeAccounts) ||
        !grant(JoinPath(webConfig, u"ServiceConfig.xml"), patterns.threeAccounts))
        return ActionFailed;

    const char16_t* framework = is64Bit == u"1" ? u"Framework64" : u"Framework";
    const Text temporaryFiles = JoinPath(
        JoinPath(JoinPath(JoinPath(windowsFolder, u"Microsoft.NET"), framework), u"v4.0.30319"),
        u"Temporary ASP.NET Files");
    if (!grant(temporaryFiles, patterns.twoAccounts)) return ActionFailed;
    return ActionSucceeded;
}

}  // namespace
}  // namespace ca

CA_EXPORT ConfigureSecurity(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"ConfigureSecurity", ca::OtherFailures::Report,
                                 [&] { return ca::GrantApplicationAccess(install); });
}
