// Which APPCMD the application-pool action starts. It runs
// <WindowsFolder>system32\inetsrv\APPCMD with the WoW64 file-system
// redirection of its thread turned off, so the 32-bit DLL on 64-bit Windows
// (a WoW64 process) starts the 64-bit APPCMD of Windows' own system32, as the
// 64-bit DLL does, and one that exists only in syswow64 is not found. A 32-bit
// driver's own file operations are redirected: it reaches the 64-bit folder
// through sysnative, and its system32 is syswow64.
#include "Case.h"

namespace {

using e2e::Builds;
using e2e::Info;

const std::wstring Command =
    L"${property:WindowsFolder}system32\\inetsrv\\APPCMD set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false";

const std::vector<e2e::Property> SixtyFourBitWindows = {
    {L"CustomActionData", L"${property:WindowsFolder}"},
    {L"IS_OS_64BIT", L"1"},
};

std::vector<e2e::Message> Log(const wchar_t* returned, bool started) {
    std::vector<e2e::Message> log = {{Info, L"Setting IIS process to 32-bit..."}, {Info, Command}, e2e::Starting(Command)};
    log.push_back(started ? e2e::Exited(L"APPCMD", 0) : e2e::NotStarted(L"APPCMD", 2));
    log.push_back({Info, returned});
    log.push_back({Info, L"Completed."});
    return log;
}

const e2e::CaseTable table("FileRedirection", {
    {.name = "the 32-bit action starts the 64-bit APPCMD of system32, not the one of syswow64",
     .action = "ConfigureASPNETOnIIS",
     .builds = Builds::X86,
     .properties = SixtyFourBitWindows,
     .files = {e2e::Recorder(L"${property:WindowsFolder}sysnative\\inetsrv\\APPCMD.exe"),
               e2e::Recorder(L"${property:WindowsFolder}syswow64\\inetsrv\\APPCMD.exe")},
     .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS", Log(L"Returned value: 0", true)),
     .expectStarts = {{Command, L"${property:WindowsFolder}system32\\inetsrv\\APPCMD.exe"}}},
    {.name = "the 32-bit action does not find an APPCMD of syswow64 only",
     .action = "ConfigureASPNETOnIIS",
     .builds = Builds::X86,
     .properties = SixtyFourBitWindows,
     .files = {e2e::Recorder(L"${property:WindowsFolder}syswow64\\inetsrv\\APPCMD.exe")},
     .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS", Log(L"Returned value: 2", false))},
    {.name = "the 64-bit action starts the APPCMD of system32",
     .action = "ConfigureASPNETOnIIS",
     .builds = Builds::X64,
     .properties = SixtyFourBitWindows,
     .files = {e2e::Recorder(L"${property:WindowsFolder}system32\\inetsrv\\APPCMD.exe")},
     .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS", Log(L"Returned value: 0", true)),
     .expectStarts = {{Command, L"${property:WindowsFolder}system32\\inetsrv\\APPCMD.exe"}}},
});

}  // namespace
