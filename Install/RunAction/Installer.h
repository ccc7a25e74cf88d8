// The installer's functions that RunAction calls, taken from the msi.dll of
// the system folder, by its full path. msi.dll is not a known DLL: in
// RunAction's import table the loader would look for it beside RunAction.exe
// first, before main runs.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace runaction {

// Named as InstallerUi.h expects: the function names without the Msi prefix.
struct Installer {
    decltype(&MsiOpenPackageW) OpenPackageW = nullptr;
    decltype(&MsiCloseHandle) CloseHandle = nullptr;
    decltype(&MsiSetPropertyW) SetPropertyW = nullptr;
    decltype(&MsiGetPropertyW) GetPropertyW = nullptr;
    decltype(&MsiGetMode) GetMode = nullptr;
    decltype(&MsiProcessMessage) ProcessMessage = nullptr;
    decltype(&MsiSetInternalUI) SetInternalUI = nullptr;
    decltype(&MsiSetExternalUIRecord) SetExternalUIRecord = nullptr;
    decltype(&MsiFormatRecordW) FormatRecordW = nullptr;
    // For reading a package's sequence and evaluating it on the session.
    decltype(&MsiGetActiveDatabase) GetActiveDatabase = nullptr;
    decltype(&MsiDatabaseOpenViewW) DatabaseOpenViewW = nullptr;
    decltype(&MsiViewExecute) ViewExecute = nullptr;
    decltype(&MsiViewFetch) ViewFetch = nullptr;
    decltype(&MsiRecordGetStringW) RecordGetStringW = nullptr;
    decltype(&MsiRecordGetInteger) RecordGetInteger = nullptr;
    decltype(&MsiCreateRecord) CreateRecord = nullptr;
    decltype(&MsiRecordSetStringW) RecordSetStringW = nullptr;
    decltype(&MsiEvaluateConditionW) EvaluateConditionW = nullptr;
    decltype(&MsiDoActionW) DoActionW = nullptr;
};

// Loads the system folder's msi.dll and takes every function of
// `installer`. On failure: false, and `failure` says what is missing.
bool LoadInstaller(Installer& installer, std::wstring& failure);

}  // namespace runaction
