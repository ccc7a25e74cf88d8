// What RunAction sees of an action: the messages it sends, the programs it
// starts and the properties it sets, each printed as it happens; and the view
// of a deferred action (--deferred) or of a machine left alone (--dry-run).
#pragma once

#include <windows.h>
#include <msi.h>

namespace runaction {

struct Observation {
    MSIHANDLE session = 0;
    bool dryRun = false;
    bool deferred = false;
    int answer = 1;  // the user interface's answer to each message of the action
};

// Installs the message handler for the process (no internal user interface):
// call before the session opens.
void ListenToMessages();

// Points the module's imports of CreateProcessW, MsiSetPropertyW,
// MsiGetPropertyW, MsiGetMode and MsiProcessMessage at RunAction's own, which
// print and then act as `observation` says. False when the module's import
// table could not be changed.
bool Observe(HMODULE module, const Observation& observation);

}  // namespace runaction
