// StartRequiredServices: starts the authentication service with "net start".
// A net that cannot be started is shown to the user as a warning. Whether the
// service runs afterwards is asked of the service manager, whatever net
// exited with (net exits with an error for a service that already runs): the
// log says so, and under the package's "fail" policy a service that does not
// run fails the installation; otherwise it goes on either way. A service
// still starting is waited for first, as long as its wait hint (at most 30
// seconds). A start that only pretended (a dry run) is not judged.
//
// A start that this action made (net exited with 0 and the service runs)
// leaves word beside the machine-state record, so that a rollback
// stops only a service this installation started. The CustomActionData
// carries [WindowsFolder] for it, as a field of its own after the policy.
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "../ToolFailurePolicy.h"
#include "../machinestate/StateRecordFile.h"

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

// The Windows folder: the first field that is not one of the package's
// BRENNOWICK_ settings; empty when there is none.
Text WindowsFolderField(Text fields) {
    while (!fields.empty()) {
        Text field = PopToken(fields);
        if (field.rfind(u"BRENNOWICK_", 0) != 0) return field;
    }
    return Text();
}

// The word stays beside the record; without a place for it (an older
// package, a folder or product code that is none) no word is left, and a
// rollback leaves the service running.
void LeaveWordOfStart(win::MsiHandle install, const Text& windowsFolder, const Text& service) {
    if (windowsFolder.empty()) return;
    const Text productCode = GetInstallerProperty(install, u"ProductCode");
    if (AbsoluteRootLength(windowsFolder) == 0 || !IsProductCode(productCode)) {
        LogInfo(install, "No word of the start of %s is left (the Windows folder \"%s\" or the product code \"%s\" "
                         "is not one): a rollback will not stop it",
                {service, windowsFolder, productCode});
        return;
    }
    const Text word = StartWordPath(windowsFolder, productCode);
    const FileFailure failure = WriteFileWhole(word, "started\n");
    if (failure.function != nullptr)
        LogInfo(install, "No word of the start of %s could be left in %s (%s failed with error %d): a rollback "
                         "will not stop it",
                {service, word, failure.function, failure.error});
}

std::uint32_t StartAuthenticationService(win::MsiHandle install) {
    // The action takes no field of its own but the Windows folder: the
    // policy, and where to leave word of a start.
    const Text data = GetInstallerProperty(install, u"CustomActionData");
    const std::optional<ToolRules> rules = ReadToolRules(install, ActionName, data);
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
            LeaveWordOfStart(install, WindowsFolderField(data), service);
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
    if (netMayHaveStarted && IsUp(state.state)) LeaveWordOfStart(install, WindowsFolderField(data), service);
    if (state.cancelled) {
        LogInfo(install, "Cancelled: StartRequiredServices stopped waiting for %s to start, and no further command "
                         "runs",
                {service});
        return ActionCancelled;
    }
    if (state.state == ServiceRunState::Running) {
        if (run.startError == win::ErrorSuccess) LogInfo(install, "Launch %s was successful", {service});
        return ActionSucceeded;
    }
    if (run.pretended) {
        // net never ran: the state the service is in is not its doing.
        LogInfo(install, "Launch %s was not run and the service is %s: not judged: dry run",
                {service, StateText(state)});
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
