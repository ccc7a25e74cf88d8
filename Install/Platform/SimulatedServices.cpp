// The service manager of the simulated Windows: handles with query rights
// only, and the state of each service.
#include "SimulatedInternals.h"

#include <algorithm>

namespace win {

using sim::Active;
using sim::Text;

namespace {

std::uintptr_t Raw(ScHandle handle) { return static_cast<std::uintptr_t>(handle); }

// The service of that key name, compared as the service manager compares.
sim::SimulatedService* ServiceNamed(sim::Windows& w, const Text& name) {
    const Text lower = sim::Lower(name);
    for (auto& [key, service] : w.services)
        if (sim::Lower(key) == lower) return &service;
    return nullptr;
}

}  // namespace

ScHandle OpenSCManagerW(const char16_t* machineName, const char16_t* databaseName,
                        std::uint32_t access) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const bool injected = w.Enter("OpenSCManagerW");
    if (injected || w.openManagerFailsWith != 0) {
        w.lastError = injected && w.injectedError ? w.injectedError
                      : injected                  ? ErrorAccessDenied
                                                  : w.openManagerFailsWith;
        return ScHandle{};
    }
    // Another machine, another database or more than looking is not what the
    // library asks for.
    if (machineName != nullptr || databaseName != nullptr || access != ScManagerConnect) {
        w.lastError = ErrorInvalidParameter;
        return ScHandle{};
    }
    const std::uintptr_t handle = w.nextHandle++;
    w.openServiceHandles[handle] = std::nullopt;
    return ScHandle{handle};
}

ScHandle OpenServiceW(ScHandle manager, const char16_t* serviceName, std::uint32_t access) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text name = sim::Copy(serviceName);
    if (w.Enter("OpenServiceW", name)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return ScHandle{};
    }
    const auto open = w.openServiceHandles.find(Raw(manager));
    if (open == w.openServiceHandles.end() || open->second) {
        w.lastError = ErrorInvalidHandle;
        return ScHandle{};
    }
    if (serviceName == nullptr || access != ServiceQueryStatus) {
        w.lastError = ErrorInvalidParameter;
        return ScHandle{};
    }
    // Windows refuses an empty name, and a name with a slash or a backslash,
    // as invalid before it looks.
    if (name.empty() || name.find_first_of(u"/\\") != Text::npos) {
        w.lastError = ErrorInvalidName;
        return ScHandle{};
    }
    if (ServiceNamed(w, name) == nullptr) {
        w.lastError = ErrorServiceDoesNotExist;
        return ScHandle{};
    }
    const std::uintptr_t handle = w.nextHandle++;
    w.openServiceHandles[handle] = name;
    return ScHandle{handle};
}

bool QueryServiceStatus(ScHandle service, ServiceStatus* status) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("QueryServiceStatus")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    const auto open = w.openServiceHandles.find(Raw(service));
    if (open == w.openServiceHandles.end() || !open->second) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    // A service deleted while its handle is open is still queried on Windows;
    // here it reads as stopped.
    sim::SimulatedService* found = ServiceNamed(w, *open->second);
    if (found != nullptr && found->queryFailsWith != 0) {
        w.lastError = found->queryFailsWith;
        return false;
    }
    // A start that the library waited long enough for has ended.
    if (found != nullptr && found->state == ServiceStartPending && found->runningAfterSleeping &&
        w.sleptMilliseconds >= *found->runningAfterSleeping)
        found->state = ServiceRunning;
    status->currentState = found != nullptr ? found->state : ServiceStopped;
    status->checkPoint = found != nullptr && found->state == ServiceStartPending && found->checkPointEvery != 0
                             ? static_cast<std::uint32_t>(w.sleptMilliseconds / found->checkPointEvery)
                             : 0;
    status->waitHint = found != nullptr ? found->waitHint : 0;
    return true;
}

bool CloseServiceHandle(ScHandle handle) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("CloseServiceHandle");
    if (w.openServiceHandles.erase(Raw(handle)) == 0) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    return true;
}

bool GetServiceKeyNameW(ScHandle manager, const char16_t* displayName, char16_t* keyName,
                        std::uint32_t* keyChars) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const Text name = sim::Copy(displayName);
    if (w.Enter("GetServiceKeyNameW", name)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    const auto open = w.openServiceHandles.find(Raw(manager));
    if (open == w.openServiceHandles.end() || open->second) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    for (const auto& [key, service] : w.services) {
        if (service.displayName.empty() || sim::Lower(service.displayName) != sim::Lower(name)) continue;
        if (*keyChars <= key.size()) {
            *keyChars = static_cast<std::uint32_t>(key.size());
            w.lastError = ErrorInsufficientBuffer;
            return false;
        }
        std::copy(key.begin(), key.end(), keyName);
        keyName[key.size()] = u'\0';
        *keyChars = static_cast<std::uint32_t>(key.size());
        return true;
    }
    w.lastError = ErrorServiceDoesNotExist;
    return false;
}

void Sleep(std::uint32_t milliseconds) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("Sleep");
    w.sleptMilliseconds += milliseconds;
    w.clockMilliseconds += milliseconds;
}

}  // namespace win
