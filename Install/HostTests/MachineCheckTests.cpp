// CheckMachineForConfiguration: before any file is copied, it lists what the
// configuration actions that will run would miss on this machine; under
// "fail" that list ends the installation, under "log" it is a line of the
// log. A value of BRENNOWICK_TOOL_FAILURES that names nothing ends it under
// either. It starts no tool.
#include "Actions.h"
#include "SimulatedTest.h"

#include <functional>

namespace {

using sim::Text;

constexpr std::uint32_t ErrorWithIcon = win::InstallMessageError | win::MbIconError;
constexpr const char16_t* Check = u"CheckMachineForConfiguration: ";
const Text AppCmd = u"C:\\Windows\\system32\\inetsrv\\APPCMD.exe";
const Text Temporary64 = u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files";
const Text Temporary32 = u"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\Temporary ASP.NET Files";

// A folder with every folder above it.
void AddFolders(sim::Windows& w, const Text& path) {
    for (std::size_t at = path.find(u'\\', 3); at != Text::npos; at = path.find(u'\\', at + 1))
        if (!w.Exists(path.substr(0, at))) w.AddFolder(path.substr(0, at));
    if (!w.Exists(path)) w.AddFolder(path);
}

// A machine with everything the configuration needs: the service (there by
// default), APPCMD, both temporary folders, IIS_IUSRS beside the default accounts.
void CompleteMachine(sim::Windows& w) {
    AddFolders(w, u"C:\\Windows\\system32\\inetsrv");
    w.AddFile(AppCmd);
    AddFolders(w, Temporary64);
    AddFolders(w, Temporary32);
    w.accounts["S-1-5-32-568"] = {u"IIS_IUSRS", u"BUILTIN", 0};
}

const Text NoService =
    u"the service \"Quorvane Authentication Service 9\", which StartRequiredServices starts "
    u"(BRENNOWICK_NO_SERVICE_START=1 leaves that action out)";
const Text NoAppCmd = u"IIS's APPCMD (\"" + AppCmd + u"\"), which ConfigureASPNETOnIIS64 runs";
const Text NoTemporary64 = u"ASP.NET 4's temporary folder \"" + Temporary64 +
                           u"\", on which ConfigureSecurity grants access (ASP.NET 4 makes it)";
Text NoAccount(const char16_t* sid) {
    return u"the account of SID " + Text(sid) +
           u", to which ConfigureSecurity grants access (its name could not be looked up: error 1332)";
}

Text Lacks(const Text& actions, const Text& missing) {
    return Check + (u"the configuration actions that will run (" + actions + u") miss on this machine: ") + missing;
}
Text LogGoesOn(const Text& actions, const Text& missing) {
    return Lacks(actions, missing) +
           u". BRENNOWICK_TOOL_FAILURES is \"log\": the installation goes on, and each action's lines show what failed";
}
Text FailStops(const Text& actions, const Text& missing) {
    return Lacks(actions, missing) +
           u". BRENNOWICK_TOOL_FAILURES is \"fail\": the installation stops here, before any file is copied.";
}
Text NothingMissing(const Text& actions) {
    return Check + (u"nothing is missing for the configuration actions that will run (" + actions + u")");
}

const Text All = u"StartRequiredServices, ConfigureSecurity, ConfigureASPNETOnIIS64";

struct CheckCase {
    const char* name;
    std::map<Text, Text> properties;  // over IIS 7 or later, 64-bit Windows, the default pool action
    std::function<void(sim::Windows&)> machine;
    std::uint32_t result;
    std::uint32_t type;  // of the one message: info or error
    Text text;
    friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

class MachineCheckTest : public SimulatedTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(MachineCheckTest, ListsWhatTheActionsThatWillRunMissAndStopsOnlyUnderFail) {
    const CheckCase& c = GetParam();
    windows.properties[u"WindowsFolder"] = u"C:\\Windows\\";
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.properties[u"IIS_7_OR_LATER"] = u"1";
    windows.properties[u"APPPOOL_ACTION"] = u"ConfigureASPNETOnIIS64";
    for (const auto& [name, value] : c.properties) windows.properties[name] = value;
    CompleteMachine(windows);
    if (c.machine) c.machine(windows);

    EXPECT_EQ(CheckMachineForConfiguration(sim::Windows::Session), c.result);
    ASSERT_EQ(windows.messages.size(), 1u) << "one message: the list, or that nothing is missing";
    EXPECT_EQ(windows.messages[0].type, c.type);
    EXPECT_EQ(windows.messages[0].shown, c.text);
    EXPECT_TRUE(AttemptedCommandLines().empty()) << "no tool starts";
    EXPECT_TRUE(windows.propertyWrites.empty());
}

const std::map<Text, Text> Fail = {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}};
const std::map<Text, Text> Log = {{u"BRENNOWICK_TOOL_FAILURES", u"log"}};
void WithoutService(sim::Windows& w) { w.services.clear(); }
void WithoutAnything(sim::Windows& w) {
    w.services.clear();
    w.Remove(AppCmd);
    w.Remove(Temporary64);
    w.accounts.erase("S-1-5-32-568");
}
constexpr std::uint32_t Info = win::InstallMessageInfo;

INSTANTIATE_TEST_SUITE_P(
    Machines, MachineCheckTest,
    ::testing::Values(
        CheckCase{"CompleteUnderLog", {}, nullptr, 0, Info, NothingMissing(All)},
        CheckCase{"CompleteUnderFail", Fail, nullptr, 0, Info, NothingMissing(All)},
        CheckCase{"NoServiceUnderFail", Fail, WithoutService, 1603, ErrorWithIcon, FailStops(All, NoService)},
        CheckCase{"NoServiceUnderLog", Log, WithoutService, 0, Info, LogGoesOn(All, NoService)},
        CheckCase{"NoServiceUnderTheDefault", {}, WithoutService, 0, Info, LogGoesOn(All, NoService)},
        // The service is not started: not needed.
        CheckCase{"NoServiceNotStarted",
                  {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}, {u"BRENNOWICK_NO_SERVICE_START", u"1"}},
                  WithoutService, 0, Info, NothingMissing(u"ConfigureSecurity, ConfigureASPNETOnIIS64")},
        CheckCase{"EverythingMissingUnderFail", Fail, WithoutAnything, 1603, ErrorWithIcon,
                  FailStops(All, NoService + u"; " + NoAppCmd + u"; " + NoTemporary64 + u"; " +
                                     NoAccount(u"S-1-5-32-568"))},
        CheckCase{"EverythingMissingUnderLog", Log, WithoutAnything, 0, Info,
                  LogGoesOn(All, NoService + u"; " + NoAppCmd + u"; " + NoTemporary64 + u"; " +
                                     NoAccount(u"S-1-5-32-568"))},
        CheckCase{"UsersUnknown", Fail, [](sim::Windows& w) { w.accounts["S-1-5-32-545"].failWith = 1332; }, 1603,
                  ErrorWithIcon, FailStops(All, NoAccount(u"S-1-5-32-545"))},
        CheckCase{"NetworkServiceUnknown", Fail, [](sim::Windows& w) { w.accounts.erase("S-1-5-20"); }, 1603,
                  ErrorWithIcon, FailStops(All, NoAccount(u"S-1-5-20"))},
        // No APPCMD is run on 32-bit Windows; the temporary folder is Framework's.
        CheckCase{"ThirtyTwoBitWindows",
                  {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}, {u"IS_OS_64BIT", u""}},
                  [](sim::Windows& w) {
                      w.Remove(AppCmd);
                      w.Remove(Temporary64);
                  },
                  0, Info, NothingMissing(All)},
        CheckCase{"ThirtyTwoBitWindowsWithoutFramework",
                  {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}, {u"IS_OS_64BIT", u"0"}},
                  [](sim::Windows& w) { w.Remove(Temporary32); }, 1603, ErrorWithIcon,
                  FailStops(All, u"ASP.NET 4's temporary folder \"" + Temporary32 +
                                     u"\", on which ConfigureSecurity grants access (ASP.NET 4 makes it)")},
        CheckCase{"OtherPoolActionNamed",
                  {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}, {u"APPPOOL_ACTION", u"ConfigureASPNETOnIIS"}},
                  [](sim::Windows& w) { w.Remove(AppCmd); }, 1603, ErrorWithIcon,
                  FailStops(u"StartRequiredServices, ConfigureSecurity, ConfigureASPNETOnIIS",
                            u"IIS's APPCMD (\"" + AppCmd + u"\"), which ConfigureASPNETOnIIS runs")},
        // No pool action runs: APPCMD is not needed.
        CheckCase{"NoPoolAction", {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}, {u"APPPOOL_ACTION", u"none"}},
                  [](sim::Windows& w) { w.Remove(AppCmd); }, 0, Info,
                  NothingMissing(u"StartRequiredServices, ConfigureSecurity")},
        // Without IIS 7 or later only the service is looked at.
        CheckCase{"NoIis", {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}, {u"IIS_7_OR_LATER", u""}}, WithoutAnything,
                  1603, ErrorWithIcon, FailStops(u"StartRequiredServices", NoService)},
        CheckCase{"NothingRuns",
                  {{u"BRENNOWICK_TOOL_FAILURES", u"fail"},
                   {u"IIS_7_OR_LATER", u""},
                   {u"BRENNOWICK_NO_SERVICE_START", u"yes"}},
                  WithoutAnything, 0, Info,
                  Text(Check) + u"no configuration action will run; nothing to check"},
        // A service whose state cannot be read is there: the action will say more.
        CheckCase{"ServiceUnreadable", Fail,
                  [](sim::Windows& w) { w.services[u"Quorvane Authentication Service 9"].queryFailsWith = 5; }, 0, Info,
                  NothingMissing(All)},
        // The policy with white space around it, as the actions take it.
        CheckCase{"PolicyTrimmed", {{u"BRENNOWICK_TOOL_FAILURES", u" fail "}}, WithoutService, 1603, ErrorWithIcon,
                  FailStops(All, NoService)},
        // A value that names no policy fails under any machine, before anything else.
        CheckCase{"PolicyRefused", {{u"BRENNOWICK_TOOL_FAILURES", u"stop"}}, nullptr, 1603, ErrorWithIcon,
                  Text(Check) + u"BRENNOWICK_TOOL_FAILURES is \"stop\"; it must be empty, \"log\" or \"fail\". "
                                u"No file has been installed."},
        CheckCase{"PolicyRefusedWithoutActions",
                  {{u"BRENNOWICK_TOOL_FAILURES", u"Fail"},
                   {u"IIS_7_OR_LATER", u""},
                   {u"BRENNOWICK_NO_SERVICE_START", u"1"}},
                  nullptr, 1603, ErrorWithIcon,
                  Text(Check) + u"BRENNOWICK_TOOL_FAILURES is \"Fail\"; it must be empty, \"log\" or \"fail\". "
                                u"No file has been installed."}),
    [](const auto& info) { return std::string(info.param.name); });

// APPCMD is looked for where the pool action starts it: in the 64-bit
// system32, with the WoW64 redirection off, and on again afterwards.
TEST_F(SimulatedTest, CheckMachineForConfigurationLooksForAppCmdWithRedirectionOff) {
    windows.properties[u"WindowsFolder"] = u"C:\\Windows\\";
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.properties[u"IIS_7_OR_LATER"] = u"1";
    windows.properties[u"APPPOOL_ACTION"] = u"ConfigureASPNETOnIIS64";
    CompleteMachine(windows);
    EXPECT_EQ(CheckMachineForConfiguration(sim::Windows::Session), 0u);
    std::vector<std::string> around;
    for (const auto& call : windows.journal) {
        if (call.function == "Wow64DisableWow64FsRedirection" || call.function == "Wow64RevertWow64FsRedirection" ||
            (call.function == "FindFirstFileW" && call.argument == AppCmd))
            around.push_back(call.function);
    }
    EXPECT_EQ(around, (std::vector<std::string>{"Wow64DisableWow64FsRedirection", "FindFirstFileW",
                                                "Wow64RevertWow64FsRedirection"}));
    EXPECT_FALSE(windows.redirectionDisabled);
}

}  // namespace
