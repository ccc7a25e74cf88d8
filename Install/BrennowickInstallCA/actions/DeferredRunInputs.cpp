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

}  // namespace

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
