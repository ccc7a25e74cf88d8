// Which imports of a DLL would let a dry run change the machine unseen:
// RunAction redirects CreateProcessW, CreateFileW, MoveFileExW, DeleteFileW,
// SetNamedSecurityInfoW, SetSecurityInfo, SetKernelObjectSecurity, ntdll's NtOpenFile (and
// GetProcAddress, which finds them), so every
// other way to start a program, to start, stop or change a service, to write,
// move or delete a file or folder and to set an access list must be absent,
// and so must delay-loaded imports, whose functions are found only when
// first called. Free of Windows headers: the decision is tested on its own.
#pragma once

#include "ImageImports.h"

#include <string>
#include <string_view>
#include <vector>

namespace runaction {

// True for a function that changes the machine and that RunAction does not
// redirect: CreateProcessA, CreateProcessAsUser*, CreateProcessWith*,
// WinExec, ShellExecute*, the C runtime's system, _spawn*, _exec* and _popen
// with their wide and old forms; StartService*, ControlService*,
// CreateService*, ChangeServiceConfig*, DeleteService; CreateFileA, MoveFileA,
// MoveFileW, MoveFileExA, CopyFile*, ReplaceFile*, DeleteFileA,
// RemoveDirectory*, CreateDirectory*, SetFileAttributes*, links, the C
// runtime's fopen, _open, remove, rename, _unlink, _mkdir and their kin;
// SetNamedSecurityInfoA, SetFileSecurity*,
// TreeSetNamedSecurityInfo*, DeviceIoControl (which makes junctions). Names
// compare as the loader compares them, with case.
bool ChangesUnseen(std::string_view name);

// One text per finding ("WinExec of kernel32.dll", "delay-loaded imports of
// shell32.dll", "ordinal 12 of x.dll, whose name is not known"); empty when a
// dry run may go on. Imports by ordinal must carry their name where it is
// known (ExportedName of the DLL that the loader would use).
std::vector<std::string> UnseenChanges(const ImageImports& imports);

}  // namespace runaction
