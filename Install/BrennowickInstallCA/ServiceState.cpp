#include "ServiceState.h"

#include "Owners.h"
#include "Platform.h"
#include "ProcessRunner.h"

namespace ca {
namespace {

ServiceRunState StateOf(std::uint32_t currentState) noexcept {
    switch (currentState) {
    case win::ServiceStopped:
        return ServiceRunState::Stopped;
    case win::ServiceRunning:
        return ServiceRunState::Running;
    case win::ServiceStartPending:
    case win::ServiceStopPending:
    case win::ServiceContinuePending:
    case win::ServicePausePending:
        return ServiceRunState::Pending;
    default:  // paused, or a state this library does not know
        return ServiceRunState::Unknown;
    }
}

// The key name of a service known by this display name; none when there is
// no such display name.
bool KeyNameOf(win::ScHandle manager, const Text& name, Text& key) {
    char16_t found[257];  // a service's names hold at most 256 characters
    std::uint32_t chars = sizeof found / sizeof found[0];
    if (!win::GetServiceKeyNameW(manager, name.c_str(), found, &chars) || chars >= sizeof found / sizeof found[0])
        return false;
    key.assign(found, chars);
    return true;
}

}  // namespace

ServiceStatusReport QueryServiceRunState(TextView serviceName) {
    const UniqueScHandle manager(win::OpenSCManagerW(nullptr, nullptr, win::ScManagerConnect));
    if (!manager) return {ServiceRunState::Unknown, win::GetLastError()};
    Text name(serviceName);  // zero-terminated for the service manager
    UniqueScHandle service(win::OpenServiceW(manager.get(), name.c_str(), win::ServiceQueryStatus));
    // The service manager opens a service by its key name only: a name it
    // does not know as one may be the display name.
    std::uint32_t error = service ? 0 : win::GetLastError();
    if (error == win::ErrorServiceDoesNotExist && KeyNameOf(manager.get(), name, name)) {
        service.reset(win::OpenServiceW(manager.get(), name.c_str(), win::ServiceQueryStatus));
        error = service ? 0 : win::GetLastError();
    }
    if (!service) {
        const bool missing = error == win::ErrorServiceDoesNotExist || error == win::ErrorInvalidName;
        return {missing ? ServiceRunState::Missing : ServiceRunState::Unknown, error};
    }
    win::ServiceStatus status;
    if (!win::QueryServiceStatus(service.get(), &status)) return {ServiceRunState::Unknown, win::GetLastError()};
    return {StateOf(status.currentState), win::ErrorSuccess, status.waitHint, status.checkPoint};
}

ServiceStatusReport WaitWhilePending(TextView serviceName, ToolWatch* watch) {
    ServiceStatusReport report = QueryServiceRunState(serviceName);
    std::uint32_t waited = 0;
    std::uint32_t sinceProgress = 0;
    while (report.state == ServiceRunState::Pending) {
        // A tenth of the hint between two looks, as the service manager's
        // own callers do, within a tenth and a quarter of a second: the
        // progress message that carries Cancel goes out as often as a
        // running tool's.
        std::uint32_t step = report.waitHint / 10;
        step = step < 100 ? 100 : step > 250 ? 250 : step;
        win::Sleep(step);
        waited += step;
        sinceProgress += step;
        if (watch != nullptr && !watch->Beat()) {
            report.cancelled = true;
            return report;
        }
        const std::uint32_t checkPoint = report.checkPoint;
        report = QueryServiceRunState(serviceName);
        if (report.state != ServiceRunState::Pending) break;
        if (report.checkPoint != checkPoint) sinceProgress = 0;
        const std::uint32_t hint = report.waitHint < LongestStartWait ? report.waitHint : LongestStartWait;
        if (sinceProgress >= hint || waited >= LongestStartWait) break;
    }
    return report;
}

const char16_t* ServiceRunStateName(ServiceRunState state) noexcept {
    switch (state) {
    case ServiceRunState::Missing:
        return u"not installed";
    case ServiceRunState::Stopped:
        return u"stopped";
    case ServiceRunState::Running:
        return u"running";
    case ServiceRunState::Pending:
        return u"starting or stopping";
    case ServiceRunState::Unknown:
        break;
    }
    return u"in an unknown state";
}

}  // namespace ca
