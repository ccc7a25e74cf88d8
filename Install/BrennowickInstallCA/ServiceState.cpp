#include "ServiceState.h"

#include "Owners.h"
#include "Platform.h"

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

}  // namespace

ServiceStatusReport QueryServiceRunState(TextView serviceName) {
    const Text name(serviceName);  // zero-terminated for the service manager
    const UniqueScHandle manager(win::OpenSCManagerW(nullptr, nullptr, win::ScManagerConnect));
    if (!manager) return {ServiceRunState::Unknown, win::GetLastError()};
    const UniqueScHandle service(win::OpenServiceW(manager.get(), name.c_str(), win::ServiceQueryStatus));
    if (!service) {
        const std::uint32_t error = win::GetLastError();
        const bool missing = error == win::ErrorServiceDoesNotExist || error == win::ErrorInvalidName;
        return {missing ? ServiceRunState::Missing : ServiceRunState::Unknown, error};
    }
    win::ServiceStatus status;
    if (!win::QueryServiceStatus(service.get(), &status)) return {ServiceRunState::Unknown, win::GetLastError()};
    return {StateOf(status.currentState), win::ErrorSuccess};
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
    return u"unknown";
}

}  // namespace ca
