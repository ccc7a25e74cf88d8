// Whether a Windows service runs, as the service manager says: asked with
// query rights only, never to start or stop anything.
#pragma once

#include "Text.h"

#include <cstdint>

namespace ca {

// Pending: starting, stopping, pausing or continuing. Unknown: the service
// manager could not be asked (see the error), or the service is paused.
enum class ServiceRunState { Missing, Stopped, Running, Pending, Unknown };

struct ServiceStatusReport {
    ServiceRunState state;
    std::uint32_t error;  // of a failed query; 0 otherwise
};

// The state of the service with this key name. Missing when the service
// manager has no such service (1060) or refuses the name as invalid (123);
// Unknown with the error when the manager, the service or its status cannot
// be opened or read.
ServiceStatusReport QueryServiceRunState(TextView serviceName);

// "running", "stopped", "not installed"... for log lines.
const char16_t* ServiceRunStateName(ServiceRunState state) noexcept;

}  // namespace ca
