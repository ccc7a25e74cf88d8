#include "DeferredRunInputs.h"

#include "../ActionEntry.h"
#include "../SessionServices.h"

namespace ca {
namespace {

bool IsDeferredRun(win::MsiHandle install) {
    return win::MsiGetMode(install, win::MsiRunModeScheduled) ||
           win::MsiGetMode(install, win::MsiRunModeRollback) ||
           win::MsiGetMode(install, win::MsiRunModeCommit);
}

bool IsWindows64Bit() {
    win::NativeSystemInfo system;
    win::GetNativeSystemInfo(&system);
    return system.processorArchitecture == win::ProcessorArchitectureAmd64 ||
           system.processorArchitecture == win::ProcessorArchitectureArm64 ||
           system.processorArchitecture == win::ProcessorArchitectureIa64;
}

// The same folder, compared as Windows compares paths here: without case,
// a backslash at the end or not.
bool SameFolder(TextView a, TextView b) {
    while (!a.empty() && a.back() == u'\\') a.remove_suffix(1);
    while (!b.empty() && b.back() == u'\\') b.remove_suffix(1);
    if (a.size() != b.size()) return false;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

Text ReadSystemWindowsFolder(win::MsiHandle install, TextView field, std::uint32_t& error) {
    constexpr std::uint32_t Room = 261;  // MAX_PATH and its NUL: no Windows folder is longer
    char16_t buffer[Room];
    const std::uint32_t length = win::GetSystemWindowsDirectoryW(buffer, Room);
    error = length >= Room ? win::ErrorInsufficientBuffer : 0;
    if (length == 0 && (error = win::GetLastError()) == 0) error = win::ErrorInvalidFunction;
    if (error != 0) {
        LogInfo(install, "The system's Windows folder could not be read: GetSystemWindowsDirectoryW failed with "
                         "error %d",
                {error});
        return Text();
    }
    Text folder(buffer, length);
    if (!field.empty() && !SameFolder(field, folder))
        LogInfo(install, "[WindowsFolder] is \"%s\", not the system's Windows folder \"%s\": the record of the "
                         "machine's state and the word of a service start are kept in the system's",
                {field, folder});
    return folder;
}

Text ReadIsOs64Bit(win::MsiHandle install) {
    Text value = GetInstallerProperty(install, u"IS_OS_64BIT");
    if (!value.empty() || !IsDeferredRun(install)) return value;
    if (IsWindows64Bit()) {
        value = u"1";
        LogInfo(install, "IS_OS_64BIT is not readable in a deferred action; using \"1\", since Windows is 64-bit");
    } else {
        LogInfo(install, "IS_OS_64BIT is not readable in a deferred action; leaving it empty, since Windows is 32-bit");
    }
    return value;
}

bool ReadAccountName(win::MsiHandle install, const WellKnownAccount& account, Text& name) {
    name = GetInstallerProperty(install, account.property);
    if (!name.empty()) return true;
    // Empty in any run: hidden by Windows (deferred), or never published (an
    // immediate run without InitializeProperties). cacls refuses "":F.
    const char16_t* line = IsDeferredRun(install)
                               ? u"%s is not readable in a deferred action; using \"%s\", the name of %s"
                               : u"%s is empty; using \"%s\", the name of %s";
    std::uint32_t error = 0;
    if (!LookupAccountName(account.sidText, name, error)) {
        ReportFunctionError(install, LookupReportName, static_cast<std::int32_t>(error));
        return false;
    }
    LogInfo(install, line, {account.property, name, account.sidText});
    return true;
}

}  // namespace ca
