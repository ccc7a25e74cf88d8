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
    std::uint32_t waitHint = 0;  // of a pending state: how long it should take, in milliseconds
    std::uint32_t checkPoint = 0;  // of a pending state: grows while it makes progress
    bool cancelled = false;  // WaitWhilePending heard Cancel and stopped waiting
};

// The state of the service with this name: a display name is taken to its
// key name first (the service manager opens services by key name only), a
// name that is no display name is taken as the key name. Missing when the
// service manager has no such service (1060) or refuses the name as invalid
// (123); Unknown with the error when the manager, the service or its status
// cannot be opened or read.
ServiceStatusReport QueryServiceRunState(TextView serviceName);

// The longest wait for a service that is starting, whatever its wait hint.
inline constexpr std::uint32_t LongestStartWait = 30000;

class ToolWatch;

// The state once the service no longer reports a pending state, once its
// wait hint has passed without progress of its check point (a service that
// gives no hint is looked at once more), or after LongestStartWait in all.
// With a watch, its progress message goes out between two looks, and Cancel
// heard there ends the wait (`cancelled`).
ServiceStatusReport WaitWhilePending(TextView serviceName, ToolWatch* watch = nullptr);

// For log lines that say "the service is ...": "running", "stopped", "not
// installed", "starting or stopping", "in an unknown state".
const char16_t* ServiceRunStateName(ServiceRunState state) noexcept;

}  // namespace ca
