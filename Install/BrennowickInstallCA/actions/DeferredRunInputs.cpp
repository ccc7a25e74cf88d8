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

// The property's value; in a deferred run where it reads empty, what
// `fromMachine(value, logLine)` gives, with its log line written. False when
// the machine could not answer (`fromMachine` has said why).
template <class FromMachine>
bool ReadPropertyOrMachineValue(win::MsiHandle install, const char16_t* property, Text& value,
                                FromMachine&& fromMachine) {
    value = GetInstallerProperty(install, property);
    if (!value.empty() || !IsDeferredRun(install)) return true;
    Text logLine;
    if (!fromMachine(value, logLine)) return false;
    LogInfo(install, logLine);
    return true;
}

}  // namespace

Text ReadIsOs64Bit(win::MsiHandle install) {
    Text value;
    ReadPropertyOrMachineValue(install, u"IS_OS_64BIT", value, [](Text& fromMachine, Text& logLine) {
        if (IsWindows64Bit()) {
            fromMachine = u"1";
            logLine = u"IS_OS_64BIT is not readable in a deferred action; using \"1\", since Windows is 64-bit";
        } else {
            logLine = u"IS_OS_64BIT is not readable in a deferred action; leaving it empty, since Windows is 32-bit";
        }
        return true;
    });
    return value;
}

bool ReadAccountName(win::MsiHandle install, const WellKnownAccount& account, Text& name) {
    return ReadPropertyOrMachineValue(install, account.property, name, [&](Text& fromMachine, Text& logLine) {
        std::uint32_t error = 0;
        if (!LookupAccountName(account.sidText, fromMachine, error)) {
            ReportFunctionError(install, LookupReportName, static_cast<std::int32_t>(error));
            return false;
        }
        logLine = FormatText(u"%s is not readable in a deferred action; using \"%s\", the name of %s",
                             {account.property, fromMachine, account.sidText});
        return true;
    });
}

}  // namespace ca
