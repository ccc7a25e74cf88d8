// StartRequiredServices: starts the authentication service with "net start".
// A net that cannot be started is shown to the user as a warning. Whether the
// service runs afterwards is asked of the service manager, whatever net
// exited with (net exits with an error for a service that already runs): the
// log says so, and under the package's "fail" policy a service that does not
// run fails the installation; otherwise it goes on either way. A start that
// only pretended (a dry run) is not judged.
#include "../Actions.h"
#include "../ProcessRunner.h"
#include "../ServiceState.h"
#include "../SessionServices.h"
#include "../StringResources.h"
#include "../ToolFailurePolicy.h"

namespace ca {
namespace {

constexpr const char16_t* ActionName = u"StartRequiredServices";

// "stopped", or "in an unknown state (error 5)" when the query failed.
Text StateText(const ServiceStatusReport& report) {
    Text text = ServiceRunStateName(report.state);
    if (report.state == ServiceRunState::Unknown && report.error != win::ErrorSuccess)
        text += FormatText(u" (error %d)", {report.error});
    return text;
}

// How net ended: "net exited with code 2", or that it did not start.
Text NetOutcome(const ToolRun& run) {
    if (run.startError != win::ErrorSuccess) return FormatText(u"net could not be started (error %d)", {run.startError});
    if (!run.exitKnown) return u"net's exit code is not known";
    return FormatText(u"net exited with code %s", {UnsignedDecimalText(run.exitCode)});
}

std::uint32_t StartAuthenticationService(win::MsiHandle install) {
    // The action takes no field of its own: only the policy.
    const std::optional<ToolFailures> policy =
        ReadToolFailures(install, ActionName, GetInstallerProperty(install, u"CustomActionData"));
    if (!policy) return ActionFailed;

    // A name that cannot be loaded stays empty: the command still runs.
    Text service;
    LoadResourceString(service, ServiceNameString);
    const Text command = FormatText(u"net start \"%s\"", {service});
    const ToolRun run = RunTool(install, nullptr, command.c_str(), WaitUntilEnded);

    if (run.startError != win::ErrorSuccess) {
        Text warning;
        FormatResourceString(warning, ServiceStartFailedString, {service, run.startError});
        ShowInstallerMessage(install, warning, win::InstallMessageWarning | win::MbIconError);
        LogInfo(install, u"Launch %s returned value: %d", {service, run.startError});
        if (*policy == ToolFailures::Log) return ActionSucceeded;
    }
    const ServiceStatusReport state = QueryServiceRunState(service);
    if (state.state == ServiceRunState::Running) {
        if (run.startError == win::ErrorSuccess) LogInfo(install, u"Launch %s was successful", {service});
        return ActionSucceeded;
    }
    if (run.pretended) {
        // net never ran: the state the service is in is not its doing.
        LogInfo(install, u"Launch %s was not run and the service is %s: not judged: dry run",
                {service, StateText(state)});
        return ActionSucceeded;
    }
    const Text outcome = FormatText(u"%s and the service is %s", {NetOutcome(run), StateText(state)});
    if (run.startError == win::ErrorSuccess)
        LogInfo(install, u"Launch %s did not succeed: %s", {service, outcome});
    if (*policy == ToolFailures::Log) return ActionSucceeded;
    ReportToolFailure(install, ActionName, FormatText(u"\"%s\" is not running after net start: %s", {service, outcome}));
    return ActionFailed;
}

}  // namespace
}  // namespace ca

CA_EXPORT StartRequiredServices(win::MsiHandle install) {
    return ca::CustomActionEntry(install, u"StartRequiredServices", ca::OtherFailures::EndSilently,
                                 [&] { return ca::StartAuthenticationService(install); });
}
