// Which imports of a DLL would let a dry run start a program or change a
// service unseen: RunAction redirects CreateProcessW (and GetProcAddress,
// which finds it), so every other way to start a program, and every way to
// start, stop or change a service, must be absent, and so must delay-loaded
// imports, whose functions are found only when first called. Free of
// Windows headers: the decision is tested on its own.
#pragma once

#include "ImageImports.h"

#include <string>
#include <string_view>
#include <vector>

namespace runaction {

// True for a function that starts a program or changes a service and that
// RunAction does not redirect: CreateProcessA, CreateProcessAsUser*,
// CreateProcessWith*, WinExec, ShellExecute*, the C runtime's system,
// _spawn*, _exec* and _popen with their wide and old forms, StartService*,
// ControlService*, CreateService*, ChangeServiceConfig*, DeleteService.
// Names compare as the loader compares them, with case.
bool StartsUnseen(std::string_view name);

// One text per finding ("WinExec of kernel32.dll", "delay-loaded imports of
// shell32.dll", "ordinal 12 of x.dll, whose name is not known"); empty when a
// dry run may go on. Imports by ordinal must carry their name where it is
// known (ExportedName of the DLL that the loader would use).
std::vector<std::string> UnseenStarts(const ImageImports& imports);

}  // namespace runaction
