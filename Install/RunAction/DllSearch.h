// Where RunAction's process loads DLLs from. Windows 8, and Vista and 7 with
// KB2533623, take the system folder only (SetDefaultDllDirectories, looked up:
// XP and Server 2003 lack it). Elsewhere the current folder leaves the search
// (SetDllDirectoryW) and msi.dll and the library are loaded by full path with
// their own imports searched from their folders: msi.dll's from the system
// folder, and the library's msi.dll import finds the msi.dll already loaded.
#pragma once

#include <windows.h>

#include <string>

namespace runaction {

// Call first, before any DLL loads.
void RestrictDllSearch();

// The system folder, with a trailing backslash ("" when Windows gives none).
std::wstring SystemFolder();

// Loads the DLL at a full path; what it imports comes from the system folder
// (or, without SetDefaultDllDirectories, from the DLL's own folder first).
HMODULE LoadByFullPath(const std::wstring& path);

}  // namespace runaction
