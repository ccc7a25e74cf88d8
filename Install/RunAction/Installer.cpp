#include "Installer.h"

#include "DllSearch.h"

namespace runaction {
namespace {

template <class Function> bool Take(HMODULE msi, const char* name, Function& function, std::wstring& failure) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(msi, name)));
    if (function == nullptr && failure.empty()) {
        failure = L"the system's msi.dll has no " + std::wstring(name, name + std::char_traits<char>::length(name)) +
                  L" (error " + std::to_wstring(GetLastError()) + L")";
    }
    return function != nullptr;
}

}  // namespace

bool LoadInstaller(Installer& installer, std::wstring& failure) {
    // Stays loaded for the process's lifetime, as an import would.
    const std::wstring folder = SystemFolder();
    const HMODULE msi = folder.empty() ? nullptr : LoadByFullPath(folder + L"msi.dll");
    if (msi == nullptr) {
        failure = L"cannot load msi.dll from the system folder (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }
    failure.clear();
    bool ok = Take(msi, "MsiOpenPackageW", installer.OpenPackageW, failure);
    ok = Take(msi, "MsiCloseHandle", installer.CloseHandle, failure) && ok;
    ok = Take(msi, "MsiSetPropertyW", installer.SetPropertyW, failure) && ok;
    ok = Take(msi, "MsiGetPropertyW", installer.GetPropertyW, failure) && ok;
    ok = Take(msi, "MsiGetMode", installer.GetMode, failure) && ok;
    ok = Take(msi, "MsiProcessMessage", installer.ProcessMessage, failure) && ok;
    ok = Take(msi, "MsiSetInternalUI", installer.SetInternalUI, failure) && ok;
    ok = Take(msi, "MsiSetExternalUIRecord", installer.SetExternalUIRecord, failure) && ok;
    ok = Take(msi, "MsiFormatRecordW", installer.FormatRecordW, failure) && ok;
    ok = Take(msi, "MsiGetActiveDatabase", installer.GetActiveDatabase, failure) && ok;
    ok = Take(msi, "MsiDatabaseOpenViewW", installer.DatabaseOpenViewW, failure) && ok;
    ok = Take(msi, "MsiViewExecute", installer.ViewExecute, failure) && ok;
    ok = Take(msi, "MsiViewFetch", installer.ViewFetch, failure) && ok;
    ok = Take(msi, "MsiRecordGetStringW", installer.RecordGetStringW, failure) && ok;
    ok = Take(msi, "MsiRecordGetInteger", installer.RecordGetInteger, failure) && ok;
    ok = Take(msi, "MsiCreateRecord", installer.CreateRecord, failure) && ok;
    ok = Take(msi, "MsiRecordSetStringW", installer.RecordSetStringW, failure) && ok;
    ok = Take(msi, "MsiEvaluateConditionW", installer.EvaluateConditionW, failure) && ok;
    ok = Take(msi, "MsiDoActionW", installer.DoActionW, failure) && ok;
    return ok;
}

}  // namespace runaction
