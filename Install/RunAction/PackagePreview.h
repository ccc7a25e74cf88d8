// What a package would have set by the time its installation reaches the
// action that RunAction previews, so that the action sees the values it
// would see in that installation.
#pragma once

#include "Installer.h"

#include <string>

namespace runaction {

// Walks the package's InstallExecuteSequence in order up to the row that runs
// `action` (a custom action whose DLL entry is that export) and, on `session`,
// with the engine evaluating each row's condition:
// - runs the standard actions that only read the machine and resolve the
//   folders (AppSearch, CostInitialize, FileCost, CostFinalize);
// - runs each property-setting action (type 51), its value formatted by the
//   engine, and prints "package: ACTION sets NAME = VALUE";
// - names the other custom actions it passed over without running them.
// Then it prints whether the row's own condition holds. Returns the name of
// that row (the property that holds a deferred action's CustomActionData);
// empty, after a line that says so, when the package does not sequence the
// action: nothing is evaluated then.
std::wstring EvaluatePackageUpTo(const Installer& installer, MSIHANDLE session, const std::wstring& action);

}  // namespace runaction
