// StartRequiredServices: starts the authentication service with "net start".
// A net that cannot be started is shown to the user as a warning. Whether the
// service runs afterwards is asked of the service manager, whatever net
// exited with (net exits with an error for a service that already runs): the
// log says so, and under the package's "fail" policy a service that does not
// run fails the installation; otherwise it goes on either way. A service
// still starting is waited for first, as long as its wait hint (at most 30
// seconds). A start that only pretended (a dry run) is judged only where the
// service manager alone decides it: a service that is not installed fails
// as it would, one that runs already succeeds; net's own outcome is not
// judged.
//
// A start that this action made (net exited with 0 and the service runs)
// leaves word beside the machine-state record, in the Installer folder of
// the system's Windows folder, so that a rollback stops only a service this
// installation started. The CustomActionData carries [WindowsFolder] after
// the policy (see ActionFields.h), which names that folder only.
#include "../ActionFields.h"
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "../ToolFailurePolicy.h"
#include "../machinestate/StateRecordFile.h"
#include "DeferredRunInputs.h"

namespace ca {
namespace {

constexpr const char16_t* ActionName = u"StartRequiredServices";

// "stopped", or "in an unknown state (error 5)" when the query failed.
Text StateText(const ServiceStatusReport& report) {
    Text text = ServiceRunStateName(report.state);
    if (report.state == ServiceRunState::Unknown && report.error != win::ErrorSuccess)
        text += FormatText(" (error %d)", {report.error});
    return text;
}

// How net ended: "net exited with code 2", or that it did not start.
Text NetOutcome(const ToolRun& run) {
    if (run.startError != win::ErrorSuccess) return FormatText("net could not be started (error %d)", {run.startError});
    if (run.timedOutAfter != 0)
        return FormatText("net did not end within %s seconds", {UnsignedDecimalText(run.timedOutAfter)});
    if (!run.exitKnown) return u"net's exit code is not known";
    return FormatText("net exited with code %s", {UnsignedDecimalText(run.exitCode)});
}

bool IsUp(ServiceRunState state) noexcept { return state == ServiceRunState::Running || state == ServiceRunState::Pending; }

// The word stays beside the record; without a place for it (an older
// package without the Windows folder's field, a product code that is none,
// a system that does not say where its Windows folder is) no word is left,
// and a rollback leaves the service running.
void LeaveWordOfStart(win::MsiHandle install, const Text& windowsFolderField, const Text& service) {
    if (windowsFolderField.empty()) return;
    const Text productCode = GetInstallerProperty(install, u"ProductCode");
    if (!IsProductCode(productCode)) {
        LogInfo(install, "No word of the start of %s is left (the product code \"%s\" is not one): a rollback will "
                         "not stop it",
                {service, productCode});
        return;
    }
    std::uint32_t error = 0;
    const Text windowsFolder = ReadSystemWindowsFolder(install, windowsFolderField, error);
    if (windowsFolder.empty()) {
        LogInfo(install, "No word of the start of %s is left: a rollback will not stop it", {service});
        return;
    }
    const Text word = StartWordPath(windowsFolder, productCode);
    const FileFailure failure = WriteFileWhole(word, "started\n");
    if (failure.function != nullptr)
        LogInfo(install, "No word of the start of %s could be left in %s (%s failed with error %d): a rollback "
                         "will not stop it",
                {service, word, failure.function, failure.error});
}

// A dry run's net never ran. What the service manager alone decides gives
// the real run's result, with one line that names it: a service that is not
// installed (net cannot start it; under "fail" the action fails as it
// would), and one that runs already (the real run succeeds whatever net
// says). Anything else turns on what net would do: not judged.
std::uint32_t JudgeDryRun(win::MsiHandle install, ToolFailures policy, const Text& service,
                          const ServiceStatusReport& state) {
    if (state.state == ServiceRunState::Running) {
        LogInfo(install, "Launch %s would succeed: the service is running already (net was not run: dry run)",
                {service});
        return ActionSucceeded;
    }
    if (state.state != ServiceRunState::Missing) {
        LogInfo(install, "net on \"%s\": not judged: dry run (the service is %s)", {service, StateText(state)});
        return ActionSucceeded;
    }
    LogInfo(install, "Launch %s would not succeed: the service is not installed (net was not run: dry run)",
            {service});
    if (policy == ToolFailures::Log) return ActionSucceeded;
    ReportToolFailure(install, ActionName,
                      FormatText("\"%s\" would not be running after net start: the service is not installed", {service}));
    return ActionFailed;
}

std::uint32_t StartAuthenticationService(win::MsiHandle install) {
    // The action takes the policy and the Windows folder, which says that
    // word of a start is wanted.
    const ActionFields fields = ReadActionFields(install, ServiceFields::Layout);
    if (!fields.Fits()) {
        RefuseActionFields(install, ActionName, fields, u"Nothing was changed.");
        return ActionFailed;
    }
    const Text& windowsFolder = fields[ServiceFields::WindowsFolder];
    const std::optional<ToolRules> rules =
        ReadToolRules(install, ActionName, fields[ServiceFields::ToolFailures], fields[ServiceFields::ToolTimeout]);
    if (!rules) return ActionFailed;
    const ToolFailures policy = rules->failures;

    // A name that cannot be loaded stays empty: the command still runs.
    Text service;
    LoadResourceString(service, ServiceNameString);
    const Text command = FormatText("net start \"%s\"", {service});
    ToolWatch watch(install, rules->limitSeconds);
    watch.Announce(service);
    const ToolRun run = RunTool(install, nullptr, command.c_str(), WaitUntilEnded, &watch, 0);
    // net exits with 0 only for a start it made (2 for a service that runs
    // already). A net stopped by Cancel or at its time limit may have asked
    // for the start before it was stopped, and the start goes on without it:
    // a service that is up then is taken as its doing. Word of the start lets
    // the rollback stop the service again (only if it was stopped before the
    // installation). A dry run's pretended start made none.
    const bool netMayHaveStarted = run.startError == win::ErrorSuccess && !run.pretended &&
                                   (run.cancelled || run.timedOutAfter != 0 || (run.exitKnown && run.exitCode == 0));
    if (run.cancelled || (run.timedOutAfter != 0 && policy == ToolFailures::Fail)) {
        if (netMayHaveStarted && IsUp(QueryServiceRunState(service).state))
            LeaveWordOfStart(install, windowsFolder, service);
        if (run.cancelled) return ActionCancelled;
        ReportToolFailure(install, ActionName, ToolFailureText(run, u"net", service));
        return ActionFailed;
    }

    if (run.startError != win::ErrorSuccess) {
        Text warning;
        FormatResourceString(warning, ServiceStartFailedString, {service, run.startError});
        ShowInstallerMessage(install, warning, win::InstallMessageWarning | win::MbIconError);
        LogInfo(install, "Launch %s returned value: %d", {service, run.startError});
        if (policy == ToolFailures::Log) return ActionSucceeded;
    }
    const ServiceStatusReport state = WaitWhilePending(service, &watch);
    if (netMayHaveStarted && IsUp(state.state)) LeaveWordOfStart(install, windowsFolder, service);
    if (state.cancelled) {
        LogInfo(install, "Cancelled: StartRequiredServices stopped waiting for %s to start, and no further command "
                         "runs",
                {service});
        return ActionCancelled;
    }
    if (run.pretended) return JudgeDryRun(install, policy, service, state);
    if (state.state == ServiceRunState::Running) {
        if (run.startError == win::ErrorSuccess) LogInfo(install, "Launch %s was successful", {service});
        return ActionSucceeded;
    }
    const Text outcome = FormatText("%s and the service is %s", {NetOutcome(run), StateText(state)});
    if (run.startError == win::ErrorSuccess)
        LogInfo(install, "Launch %s did not succeed: %s", {service, outcome});
    if (policy == ToolFailures::Log) return ActionSucceeded;
    ReportToolFailure(install, ActionName, FormatText("\"%s\" is not running after net start: %s", {service, outcome}));
    return ActionFailed;
}

}  // namespace
}  // namespace ca

CA_EXPORT StartRequiredServices(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"StartRequiredServices", ca::OtherFailures::EndSilently,
                                 [&] { return ca::StartAuthenticationService(install); });
}
