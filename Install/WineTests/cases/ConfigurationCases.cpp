// The configuration actions in Wine's installer engine: ConfigureASPNETOnIIS
// and ConfigureASPNETOnIIS64 start APPCMD under the Windows folder,
// ConfigureSecurity starts cacls six times, StartRequiredServices starts net.
// The recorder stands in for each tool and logs the command line it got; it
// prints nothing, so the DLL logs only the command line and the exit code of
// each start.
#include "Case.h"

#include <string>

namespace {

using e2e::Builds;
using e2e::Case;
using e2e::Exited;
using e2e::Info;
using e2e::Message;
using e2e::Property;
using e2e::SecurityLog;
using e2e::Start;
using e2e::Starting;

const std::wstring PoolArguments = L" set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false";
// The command line names system32; the DLL starts it with WoW64 redirection
// off, so the file is in Windows' own system32 for both DLLs.
const std::wstring AppCmdLine = L"${property:WindowsFolder}system32\\inetsrv\\APPCMD" + PoolArguments;
const std::wstring AppCmdFile = L"${system32}inetsrv\\APPCMD.exe";

// A start whose program is not compared: only its command line.
Start Line(const std::wstring& commandLine) { return {commandLine, L""}; }

std::vector<std::wstring> CommandLines(const std::vector<Start>& starts) {
    std::vector<std::wstring> lines;
    for (const Start& start : starts) lines.push_back(start.commandLine);
    return lines;
}

const Message Setting32{Info, L"Setting IIS process to 32-bit..."};
const Message Setting64{Info, L"Setting IIS process to 64-bit..."};
const Message Skipping{Info, L"Skipping (not 64-bit)..."};
const Message Completed{Info, L"Completed."};
const Message ReturnedZero{Info, L"Returned value: 0"};

// A folder with a blank, and a decoy where an unquoted path would lead first.
const std::wstring BlankWindows = L"C:\\Brennowick Win\\";
const std::wstring BlankAppCmd = BlankWindows + L"system32\\inetsrv\\APPCMD";

std::vector<Case> AppPoolCases() {
    return {
        // A failing APPCMD still gives 0: its exit code goes only into the log.
        {.name = "ConfigureASPNETOnIIS64 on 64-bit Windows runs APPCMD, whose command line only the runner logs",
         .action = "ConfigureASPNETOnIIS64",
         .properties = {{L"CustomActionData", L"C:\\windows|unused"}, {L"IS_OS_64BIT", L"1"}},
         .files = {e2e::Recorder(AppCmdFile)},
         .recorderExitCode = 1,
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS64", std::vector<e2e::Message>{Setting64, Starting(AppCmdLine), Exited(L"APPCMD", 1), ReturnedZero, Completed}),
         .expectStarts = {Line(AppCmdLine)}},
        {.name = "ConfigureASPNETOnIIS skips on a system that is not 64-bit",
         .action = "ConfigureASPNETOnIIS",
         .properties = {{L"CustomActionData", L"${property:WindowsFolder}"}, {L"IS_OS_64BIT", L"0"}},
         .files = {e2e::Recorder(AppCmdFile)},
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS", std::vector<e2e::Message>{Setting32, Skipping, Completed})},
        {.name = "ConfigureASPNETOnIIS64 skips when IS_OS_64BIT is not set",
         .action = "ConfigureASPNETOnIIS64",
         .properties = {{L"CustomActionData", L"${property:WindowsFolder}"}},
         .files = {e2e::Recorder(AppCmdFile)},
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS64", std::vector<e2e::Message>{Setting64, Skipping, Completed})},
        // Unquoted, the platform would start C:\Brennowick.exe: the decoy
        // records that start under its own name.
        {.name = "a Windows folder with a blank gets a quoted program path",
         .action = "ConfigureASPNETOnIIS",
         .properties = {{L"CustomActionData", BlankWindows}, {L"IS_OS_64BIT", L"1"}},
         .files = {e2e::Recorder(BlankAppCmd + L".exe"), e2e::Recorder(L"C:\\Brennowick.exe")},
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS", std::vector<e2e::Message>{Setting32, {Info, L"\"" + BlankAppCmd + L"\"" + PoolArguments},
                            Starting(L"\"" + BlankAppCmd + L"\"" + PoolArguments), Exited(L"APPCMD", 0), ReturnedZero,
                            Completed}),
         .expectStarts = {{L"\"" + BlankAppCmd + L"\"" + PoolArguments, BlankAppCmd + L".exe"}}},
        // A Windows folder without IIS: the inetsrv folder is there, APPCMD is not.
        {.name = "APPCMD that cannot be started is logged with the start's error and its text",
         .action = "ConfigureASPNETOnIIS64",
         .properties = {{L"CustomActionData", L"C:\\BrennowickNoIis"}, {L"IS_OS_64BIT", L"1"}},
         .files = {e2e::Directory(L"C:\\BrennowickNoIis\\system32\\inetsrv")},
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS64", std::vector<e2e::Message>{Setting64, Starting(L"C:\\BrennowickNoIis\\system32\\inetsrv\\APPCMD" + PoolArguments),
                            e2e::NotStarted(L"APPCMD", 2), {Info, L"Returned value: 2"}, Completed})},
    };
}

const std::wstring Cacls = L"${dir}cacls.exe";
const Property WineUsers{L"USERS", L"${account:S-1-5-32-545}"};
const Property WineNetworkService{L"NETWORKSERVICE", L"${account:S-1-5-20}"};

// The six commands as cacls receives them, for Wine's account names.
std::vector<Start> CaclsStarts(const std::wstring& first, const std::wstring& app, const std::wstring& framework,
                               const std::wstring& users = L"Users") {
    const std::wstring two = L"\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F";
    const std::wstring three = L"\" /E /P \"NETWORK SERVICE\":F \"" + users + L"\":F IIS_IUSRS:F";
    const std::wstring recursive = L"\" /E /T /P \"NETWORK SERVICE\":F \"" + users + L"\":F IIS_IUSRS:F";
    return {
        Line(L"cacls \"" + first + two),
        Line(L"cacls \"" + app + L"web.config" + three),
        Line(L"cacls \"" + app + L"Web Files" + recursive),
        Line(L"cacls \"" + app + L"Web Files\\Config" + three),
        Line(L"cacls \"" + app + L"Web Files\\Config\\ServiceConfig.xml" + three),
        Line(L"cacls \"C:\\windows\\Microsoft.NET\\" + framework + L"\\v4.0.30319\\Temporary ASP.NET Files" + two),
    };
}

// The DLL finds a bare tool name beside the calling program or in Windows'
// own system32 (the 64-bit one also for the 32-bit DLL, which starts tools
// with WoW64 redirection off): hiding Wine's copy there leaves none to find.
Case WithoutSystemTool(Case c, Builds builds, const std::wstring& tool) {
    c.builds = builds;
    c.files.push_back(e2e::Hidden(L"C:\\windows\\" + std::wstring(builds == Builds::X86 ? L"sysnative" : L"system32") +
                                  L"\\" + tool));
    return c;
}

std::vector<Case> SecurityCases() {
    // The install folder ends in a backslash, as Windows Installer gives it: the
    // first command names the folder without it, since cacls reads its target
    // as a pattern and one that ends in a backslash matches nothing.
    const auto on64 = CaclsStarts(L"C:\\Program Files\\Brennowick", L"C:\\Program Files\\Brennowick\\", L"Framework64");
    // A root keeps its backslash, doubled so that the quotation mark closes.
    const auto onRoot = CaclsStarts(L"C:\\\\", L"C:\\", L"Framework");
    const auto on32 = CaclsStarts(L"D:\\Brennowick", L"D:\\Brennowick\\", L"Framework");
    const auto percent = CaclsStarts(L"D:\\Brennowick", L"D:\\Brennowick\\", L"Framework", L"%s%d 100% Users");
    return {
        {.name = "ConfigureSecurity on 64-bit Windows grants six targets with Wine's account names",
         .action = "ConfigureSecurity",
         .properties = {{L"CustomActionData", e2e::WithCacls(L"C:\\Program Files\\Brennowick\\|${property:WindowsFolder}")},
                        {L"IS_OS_64BIT", L"1"}, WineUsers, WineNetworkService},
         .files = {e2e::Recorder(Cacls)},
         .recorderExitCode = 1332,
         .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity", SecurityLog(CommandLines(on64), 1332)),
         .expectStarts = on64},
        {.name = "ConfigureSecurity passes a percent sign in an account name as it stands",
         .action = "ConfigureSecurity",
         .properties = {{L"CustomActionData", e2e::WithCacls(L"D:\\Brennowick|C:\\windows")}, {L"IS_OS_64BIT", L"0"},
                        {L"USERS", L"%s%d 100% Users"}, WineNetworkService},
         .files = {e2e::Recorder(Cacls)},
         .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity", SecurityLog(CommandLines(percent), 0)),
         .expectStarts = percent},
        {.name = "ConfigureSecurity on a drive's root keeps the root's backslash",
         .action = "ConfigureSecurity",
         .properties = {{L"CustomActionData", e2e::WithCacls(L"C:\\|${property:WindowsFolder}")}, {L"IS_OS_64BIT", L"0"},
                        WineUsers, WineNetworkService},
         .files = {e2e::Recorder(Cacls)},
         .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity", SecurityLog(CommandLines(onRoot), 0)),
         .expectStarts = onRoot},
        // Immediate, with no InitializeProperties before it: the names are Wine's
        // own, each said in a line before the first command.
        {.name = "ConfigureSecurity immediate without account properties grants to the machine's names",
         .action = "ConfigureSecurity",
         .properties = {{L"CustomActionData", e2e::WithCacls(L"D:\\Brennowick|C:\\windows")}, {L"IS_OS_64BIT", L"0"}},
         .files = {e2e::Recorder(Cacls)},
         .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity", SecurityLog(
             CommandLines(on32), 0,
             {{Info, L"USERS is empty; using \"${account:S-1-5-32-545}\", the name of S-1-5-32-545"},
              {Info, L"NETWORKSERVICE is empty; using \"${account:S-1-5-20}\", the name of S-1-5-20"}})),
         .expectStarts = on32},
    };
}

// Without BRENNOWICK_GRANTS_WITH_CACLS the action grants by itself, by SID
// on each object's handle: no cacls starts (the recorder stands ready as one),
// each target gets one line with the accounts as Windows names them (Wine
// has no IIS_IUSRS: its SID), the tree its counts, a missing target its
// skip, and web.config the cacls command its grant stands for. The accounts'
// properties are not read on this route.
std::vector<Case> GrantCases() {
    const std::wstring app = L"C:\\BrennowickGrant";
    const std::wstring two = L"NETWORK SERVICE and S-1-5-32-568";
    const std::wstring three = L"NETWORK SERVICE, Users and S-1-5-32-568";
    const std::wstring framework = L"C:\\windows\\Microsoft.NET\\Framework\\v4.0.30319\\Temporary ASP.NET Files";
    return {
        {.name = "ConfigureSecurity grants by itself on each object and starts no cacls",
         .action = "ConfigureSecurity",
         .properties = {{L"CustomActionData", app + L"\\|C:\\windows"}, {L"IS_OS_64BIT", L"0"},
                        {L"USERS", L"Nobody"}, {L"NETWORKSERVICE", L"Nobody either"}},
         .files = {e2e::Recorder(Cacls), e2e::Directory(app + L"\\Web Files\\Config")},
         .expectMessages = e2e::AfterPolicy(
             "ConfigureSecurity",
             {{Info, L"Granted full control of \"" + app + L"\" to " + two},
              {Info, L"Skipped \"" + app + L"\\web.config\": it does not exist, so nothing is granted on it"},
              {Info, L"Granted full control of \"" + app + L"\\Web Files\" to " + three},
              {Info, L"Below \"" + app + L"\\Web Files\", " + three +
                         L" got full control on 1 objects, 0 had it already, 0 left alone (0 reparse points, 0 files "
                         L"with more than one name), 0 could not be changed"},
              {Info, L"Granted full control of \"" + app + L"\\Web Files\\Config\" to " + three},
              {Info, L"Skipped \"" + app + L"\\Web Files\\Config\\ServiceConfig.xml\": it does not exist, so nothing is "
                     L"granted on it"},
              {Info, L"Skipped \"" + framework + L"\": it does not exist, so nothing is granted on it"}}),
         .expectStarts = {}},
    };
}

// No cacls anywhere: every start fails, the action goes on and succeeds.
std::vector<Case> NoCaclsCases() {
    std::vector<Message> log;
    const auto commands = CommandLines(CaclsStarts(L"D:\\Brennowick", L"D:\\Brennowick\\", L"Framework"));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        log.insert(log.end(), {Starting(commands[i]), e2e::NotStarted(L"cacls", 2)});
        if (i == 1) log.push_back({Info, commands[i]});
    }
    const Case noCacls{.name = "ConfigureSecurity without cacls still logs and succeeds",
                       .action = "ConfigureSecurity",
                       .properties = {{L"CustomActionData", e2e::WithCacls(L"D:\\Brennowick|C:\\windows")}, {L"IS_OS_64BIT", L"0"},
                                      WineUsers, WineNetworkService},
                       .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity", log)};
    return {WithoutSystemTool(noCacls, Builds::X64, L"cacls.exe"), WithoutSystemTool(noCacls, Builds::X86, L"cacls.exe")};
}

const std::wstring NetStart = L"net start \"Quorvane Authentication Service 9\"";
// No such service in the case's prefix: the service manager says so after net.
Message NotInstalledAfter(int netExitCode) {
    return {Info, L"Launch Quorvane Authentication Service 9 did not succeed: net exited with code " +
                      std::to_wstring(netExitCode) + L" and the service is not installed"};
}
const std::wstring NotStarted =
    L"Quorvane Authentication Service 9 has failed to start with the following error number returned: 2.";
const Message NotLaunched{Info, L"Launch Quorvane Authentication Service 9 returned value: 2"};
std::vector<Case> ServiceCases() {
    return {
        // net's exit code goes only into the log; the service manager tells
        // whether the service runs, and the action succeeds either way.
        {.name = "StartRequiredServices starts net with the service name",
         .action = "StartRequiredServices",
         .files = {e2e::Recorder(L"${dir}net.exe")},
         .recorderExitCode = 2,
         .expectMessages = e2e::AfterPolicy("StartRequiredServices", std::vector<e2e::Message>{Starting(NetStart), Exited(L"net", 2), NotInstalledAfter(2)}),
         .expectStarts = {Line(NetStart)}},
        {.name = "StartRequiredServices with Wine's own net, which cannot find the service",
         .action = "StartRequiredServices",
         .expectMessages = e2e::AfterPolicy("StartRequiredServices", std::vector<e2e::Message>{Starting(NetStart), {Info, L"net: Could not get handle to service."}, Exited(L"net", 1), NotInstalledAfter(1)})},
    };
}

// Wine's own net.exe, moved aside in the case's prefix so that no net can be
// found: the start fails for real with 2 (file not found).
std::vector<Case> NoNetCases() {
    const std::vector<Case> cases = {
        {.name = "net that cannot be started gives a warning the installer answers",
         .action = "StartRequiredServices",
         .expectProperties = {{L"MESSAGE", L""}},
         .expectMessages = e2e::AfterPolicy("StartRequiredServices", std::vector<e2e::Message>{Starting(NetStart), e2e::NotStarted(L"net", 2), {e2e::WarningWithIcon, NotStarted},
                            NotLaunched})},
        {.name = "net that cannot be started leaves the warning in MESSAGE when the installer takes no action",
         .action = "StartRequiredServices",
         .answer = 0,
         .expectProperties = {{L"MESSAGE", NotStarted}},
         .expectMessages = e2e::AfterPolicy("StartRequiredServices", std::vector<e2e::Message>{Starting(NetStart), e2e::NotStarted(L"net", 2), {e2e::WarningWithIcon, NotStarted},
                            NotLaunched})},
        // The warning has no French text: the English one stands in for it.
        {.name = "net that cannot be started under a French user interface warns in English",
         .action = "StartRequiredServices",
         .language = "fr_FR.UTF-8",
         .answer = 0,
         .expectProperties = {{L"MESSAGE", NotStarted}},
         .expectMessages = e2e::AfterPolicy("StartRequiredServices", std::vector<e2e::Message>{Starting(NetStart), e2e::NotStarted(L"net", 2), {e2e::WarningWithIcon, NotStarted},
                            NotLaunched})},
    };
    std::vector<Case> both;
    for (const Case& c : cases)
        for (const Builds builds : {Builds::X64, Builds::X86}) both.push_back(WithoutSystemTool(c, builds, L"net.exe"));
    return both;
}

// The package's tool-failure policy, the last field of CustomActionData.
const std::wstring Stops = L". BRENNOWICK_TOOL_FAILURES is \"fail\": the installation stops here.";
std::vector<Case> PolicyCases() {
    const auto onFail = CaclsStarts(L"C:\\BrennowickFail", L"C:\\BrennowickFail\\", L"Framework");
    return {
        {.name = "ConfigureSecurity under fail stops at the first cacls that exits 1332",
         .action = "ConfigureSecurity",
         .properties = {{L"CustomActionData", e2e::WithCacls(L"C:\\BrennowickFail|C:\\windows", L"fail")},
                        {L"IS_OS_64BIT", L"0"}, WineUsers, WineNetworkService},
         .files = {e2e::Recorder(Cacls), e2e::Directory(L"C:\\BrennowickFail")},
         .recorderExitCode = 1332,
         .result = 1603,
         .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity",
                                            {Starting(onFail[0].commandLine), Exited(L"cacls", 1332),
                                             {e2e::ErrorWithIcon, L"ConfigureSecurity failed: cacls exited with code "
                                                                  L"1332 on \"C:\\BrennowickFail\"" + Stops}},
                                            L"fail"),
         .expectStarts = {onFail[0]}},
        // The package has no Web Files and the machine no ASP.NET 4 folder
        // (a Windows folder of the case's own): under fail those targets are
        // skipped, each with a line, and the action succeeds.
        {.name = "ConfigureSecurity under fail skips each target that does not exist",
         .action = "ConfigureSecurity",
         .properties = {{L"CustomActionData",
                         e2e::WithCacls(L"C:\\BrennowickFail|C:\\BrennowickNoFramework", L"fail")},
                        {L"IS_OS_64BIT", L"0"}, WineUsers, WineNetworkService},
         .files = {e2e::Recorder(Cacls), e2e::Directory(L"C:\\BrennowickFail")},
         .expectMessages = e2e::AfterCaclsPolicy(
             "ConfigureSecurity",
             {Starting(onFail[0].commandLine), Exited(L"cacls", 0),
              {Info, L"Skipped \"C:\\BrennowickFail\\web.config\": it does not exist, so cacls is not run on it"},
              {Info, L"Skipped \"C:\\BrennowickFail\\Web Files\": it does not exist, so cacls is not run on it"},
              {Info, L"Skipped \"C:\\BrennowickFail\\Web Files\\Config\": it does not exist, so cacls is not run on it"},
              {Info, L"Skipped \"C:\\BrennowickFail\\Web Files\\Config\\ServiceConfig.xml\": it does not exist, so "
                     L"cacls is not run on it"},
              {Info, L"Skipped \"C:\\BrennowickNoFramework\\Microsoft.NET\\Framework\\v4.0.30319\\Temporary ASP.NET "
                     L"Files\": it does not exist, so cacls is not run on it"}},
             L"fail"),
         .expectStarts = {onFail[0]}},
        {.name = "ConfigureASPNETOnIIS64 under fail fails on APPCMD's 1168",
         .action = "ConfigureASPNETOnIIS64",
         .properties = {{L"CustomActionData", L"C:\\windows|BRENNOWICK_TOOL_FAILURES=fail"}, {L"IS_OS_64BIT", L"1"}},
         .files = {e2e::Recorder(AppCmdFile)},
         .recorderExitCode = 1168,
         .result = 1603,
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS64", std::vector<e2e::Message>{Setting64, Starting(AppCmdLine), Exited(L"APPCMD", 1168), ReturnedZero,
                            {e2e::ErrorWithIcon,
                             L"ConfigureASPNETOnIIS64 failed: APPCMD exited with code 1168 on \"BrennowickAppPool\"" +
                                 Stops}}, L"fail"),
         .expectStarts = {Line(AppCmdLine)}},
        {.name = "StartRequiredServices under fail fails when Wine's net leaves no service running",
         .action = "StartRequiredServices",
         .properties = {{L"CustomActionData", L"BRENNOWICK_TOOL_FAILURES=fail"}},
         .result = 1603,
         .expectMessages = e2e::AfterPolicy("StartRequiredServices", std::vector<e2e::Message>{Starting(NetStart), {Info, L"net: Could not get handle to service."}, Exited(L"net", 1),
                            NotInstalledAfter(1),
                            {e2e::ErrorWithIcon,
                             L"StartRequiredServices failed: \"Quorvane Authentication Service 9\" is not running "
                             L"after net start: net exited with code 1 and the service is not installed" + Stops}}, L"fail")},
        // Each field is read at its place: a "|" inside a property's value
        // would have moved the Windows folder where the word of a start is
        // written. Refused before any tool starts, with the property named.
        {.name = "StartRequiredServices refuses a | in its policy before net starts",
         .action = "StartRequiredServices",
         .properties = {{L"CustomActionData",
                         L"BRENNOWICK_TOOL_FAILURES=log|C:\\Users\\Public|${property:WindowsFolder}|BRENNOWICK_TOOL_TIMEOUT="}},
         .files = {e2e::Recorder(L"${dir}net.exe")},
         .result = 1603,
         .expectMessages = {{e2e::ErrorWithIcon,
                             L"StartRequiredServices: BRENNOWICK_TOOL_FAILURES or WindowsFolder holds a | "
                             L"(CustomActionData has 4 fields, the include writes 3). Nothing was changed."}}},
        {.name = "ConfigureASPNETOnIIS64 refuses a | in its policy before APPCMD starts",
         .action = "ConfigureASPNETOnIIS64",
         .properties = {{L"CustomActionData",
                         L"C:\\windows|BRENNOWICK_TOOL_FAILURES=log|C:\\Users\\Public|BRENNOWICK_TOOL_TIMEOUT="},
                        {L"IS_OS_64BIT", L"1"}},
         .files = {e2e::Recorder(AppCmdFile)},
         .result = 1603,
         .expectMessages = {{e2e::ErrorWithIcon,
                             L"ConfigureASPNETOnIIS64: BRENNOWICK_TOOL_FAILURES holds a | (CustomActionData has 4 "
                             L"fields, the include writes 3). Nothing was changed."}}},
        {.name = "StartRequiredServices refuses an unknown policy before net starts",
         .action = "StartRequiredServices",
         .properties = {{L"CustomActionData", L"BRENNOWICK_TOOL_FAILURES=Fail"}},
         .files = {e2e::Recorder(L"${dir}net.exe")},
         .result = 1603,
         .expectMessages = {{e2e::ErrorWithIcon,
                             L"StartRequiredServices: BRENNOWICK_TOOL_FAILURES is \"Fail\"; it must be empty, "
                             L"\"log\" or \"fail\". No tool was started."}}},
    };
}

std::vector<Case> AllCases() {
    std::vector<Case> cases = AppPoolCases();
    for (auto more : {SecurityCases(), GrantCases(), NoCaclsCases(), ServiceCases(), NoNetCases(), PolicyCases()})
        cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

const e2e::CaseTable cases("Configuration", AllCases());

}  // namespace
