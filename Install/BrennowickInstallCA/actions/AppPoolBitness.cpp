// ConfigureASPNETOnIIS and ConfigureASPNETOnIIS64: on 64-bit Windows, set the
// enable32BitAppOnWin64 flag of BrennowickAppPool with IIS's APPCMD tool.
// Both run the same command; they differ in their first log line and in
// whether the command line is logged before it runs.
#include "../ActionFields.h"
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../SessionServices.h"
#include "../ToolFailurePolicy.h"
#include "DeferredRunInputs.h"

namespace ca {
namespace {

constexpr const char16_t* ReportName = u"SetIIS7To32BitOn64";
constexpr const char16_t* ToolUnderWindowsFolder = u"system32\\inetsrv\\APPCMD";
constexpr const char16_t* PoolName = u"BrennowickAppPool";
constexpr const char16_t* WindowsFolderField =
    u"The Windows folder (field 1 of CustomActionData, [WindowsFolder] in the include)";
constexpr const char16_t* PoolArguments =
    u"set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false";

struct PoolBitnessAction {
    const char16_t* name;  // in the error of a failed tool
    const char16_t* firstLine;
    bool logsCommandLine;
};

std::uint32_t SetPoolBitness(win::MsiHandle install, const PoolBitnessAction& action) {
    const ActionFields fields = ReadActionFields(install, PoolFields::Layout);
    if (!fields.Fits()) {
        RefuseActionFields(install, action.name, fields, u"Nothing was changed.");
        return ActionFailed;
    }
    const Text& windowsFolder = fields[PoolFields::WindowsFolder];
    const std::optional<ToolRules> rules =
        ReadToolRules(install, action.name, fields[PoolFields::ToolFailures], fields[PoolFields::ToolTimeout]);
    if (!rules) return ActionFailed;
    const bool is64BitWindows = ReadIsOs64Bit(install) == u"1";
    // Checked where a command is built from it: on 32-bit Windows none is.
    if (is64BitWindows) {
        RequireNoQuotationMark(install, WindowsFolderField, windowsFolder);
        RequireAbsolutePath(install, WindowsFolderField, windowsFolder);
    }

    LogInfo(install, action.firstLine);
    if (!is64BitWindows) {
        LogInfo(install, "Skipping (not 64-bit)...");
    } else {
        const Text tool = JoinPath(windowsFolder, ToolUnderWindowsFolder);
        // The line that runs, quotation marks included when the folder has a blank.
        if (action.logsCommandLine) LogInfo(install, CommandLineOf(tool.c_str(), PoolArguments));
        ToolWatch watch(install, rules->limitSeconds);
        watch.Announce(PoolName);
        const ToolRun run = RunTool(install, tool.c_str(), PoolArguments, WaitUntilEnded, &watch, 0);
        if (run.cancelled) return ActionCancelled;
        LogInfo(install, "Returned value: %d", {run.startError});
        if (!ToolFailureGuard(install, action.name, rules->failures).MayGoOn(run, u"APPCMD", PoolName))
            return ActionFailed;
    }
    LogInfo(install, "Completed.");
    return ActionSucceeded;
}

}  // namespace
}  // namespace ca

CA_EXPORT ConfigureASPNETOnIIS(win::MsiHandle install) {
    return ca::CustomActionEntry(install, ca::ReportName, ca::OtherFailures::Report, [&] {
        return ca::SetPoolBitness(install, {u"ConfigureASPNETOnIIS", u"Setting IIS process to 32-bit...", true});
    });
}

CA_EXPORT ConfigureASPNETOnIIS64(win::MsiHandle install) {
    return ca::CustomActionEntry(install, ca::ReportName, ca::OtherFailures::Report, [&] {
        return ca::SetPoolBitness(install, {u"ConfigureASPNETOnIIS64", u"Setting IIS process to 64-bit...", false});
    });
}
