// CheckMachineForConfiguration: before any file is copied, it looks at what
// the configuration actions that will run meet on this machine. What would
// fail an action under "fail" ends the installation under "fail" and is a
// line of the log under "log"; the rest are notes under either. Each finding
// says what makes it right. A value of BRENNOWICK_TOOL_FAILURES that names
// nothing ends it under either. It starts no tool.
#include "Actions.h"
#include "SimulatedTest.h"

#include <functional>
#include <utility>

namespace {

using sim::Text;

constexpr std::uint32_t ErrorWithIcon = win::InstallMessageError | win::MbIconError;
constexpr std::uint32_t Info = win::InstallMessageInfo;
constexpr const char16_t* Check = u"CheckMachineForConfiguration: ";
const Text AppCmd = u"C:\\Windows\\system32\\inetsrv\\APPCMD.exe";
const Text PoolConfig = u"C:\\Windows\\system32\\inetsrv\\config\\applicationHost.config";
const Text Temporary64 = u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files";
const Text Temporary32 = u"C:\\Windows\\Microsoft.NET\\Framework\\v4.0.30319\\Temporary ASP.NET Files";
const Text App = u"C:\\Program Files\\App";

// IIS's configuration as IIS writes it: the pools among other sections.
std::string ConfigWithPools(const std::string& pools) {
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<configuration>\r\n"
           "  <configSections>\r\n    <sectionGroup name=\"system.applicationHost\">\r\n"
           "      <section name=\"applicationPools\" allowDefinition=\"AppHostOnly\" />\r\n"
           "    </sectionGroup>\r\n  </configSections>\r\n"
           "  <system.applicationHost>\r\n    <applicationPools>\r\n" +
           pools +
           "      <applicationPoolDefaults managedRuntimeVersion=\"v4.0\">\r\n"
           "        <processModel identityType=\"ApplicationPoolIdentity\" />\r\n"
           "      </applicationPoolDefaults>\r\n    </applicationPools>\r\n"
           "  </system.applicationHost>\r\n</configuration>\r\n";
}
const std::string DefaultPool = "      <add name=\"DefaultAppPool\" />\r\n";
const std::string OurPool = "      <add name=\"BrennowickAppPool\" managedRuntimeVersion=\"v4.0\" />\r\n";

// A folder with every folder above it.
void AddFolders(sim::Windows& w, const Text& path) {
    for (std::size_t at = path.find(u'\\', 3); at != Text::npos; at = path.find(u'\\', at + 1))
        if (!w.Exists(path.substr(0, at))) w.AddFolder(path.substr(0, at));
    if (!w.Exists(path)) w.AddFolder(path);
}

// A machine with everything the configuration needs: the service (there by
// default), APPCMD and the pool in IIS's configuration, both temporary
// folders, IIS_IUSRS beside the default accounts.
void CompleteMachine(sim::Windows& w) {
    AddFolders(w, u"C:\\Windows\\system32\\inetsrv\\config");
    w.AddFile(AppCmd);
    w.AddFile(PoolConfig, {}, false, ConfigWithPools(DefaultPool + OurPool));
    AddFolders(w, Temporary64);
    AddFolders(w, Temporary32);
    w.accounts["S-1-5-32-568"] = {u"IIS_IUSRS", u"BUILTIN", 0};
}

const Text NoService =
    u"the service \"Quorvane Authentication Service 9\" is not installed, and StartRequiredServices starts it: "
    u"install (register) the service first, or set BRENNOWICK_NO_SERVICE_START=1 to leave that action out";
Text NoAppCmd(const char16_t* action = u"ConfigureASPNETOnIIS64") {
    return u"IIS's APPCMD (\"" + AppCmd + u"\") is not there, and " + action +
           u" runs it: install IIS (the Web Server role), which brings it, or set APPPOOL_ACTION=none to leave the "
           u"pool action out";
}
const Text NoPool = u"IIS has no application pool \"BrennowickAppPool\" (\"" + PoolConfig +
                    u"\" holds none), and ConfigureASPNETOnIIS64 changes it: create the pool first; a package that "
                    u"creates it later in its sequence sets BRENNOWICK_POOL_CREATED_LATER=1; APPPOOL_ACTION=none "
                    u"leaves the pool action out";
Text PoolUnchecked(const Text& why) {
    return u"whether IIS has the application pool \"BrennowickAppPool\", which ConfigureASPNETOnIIS64 changes, could "
           u"not be checked: \"" + PoolConfig + u"\" " + why;
}
Text NoTemporary(const Text& folder) {
    return u"ASP.NET 4's temporary folder \"" + folder +
           u"\" does not exist, so ConfigureSecurity will skip it: install ASP.NET 4, which makes it, and repair "
           u"this product to have it granted";
}
const Text NoIisUsersName = u"the group IIS_IUSRS (SID S-1-5-32-568) has no name on this machine (error 1332): "
                            u"ConfigureSecurity grants to the SID all the same; install IIS (the Web Server role), "
                            u"which makes it";
const Text NoIisUsersForCacls =
    u"the group IIS_IUSRS (SID S-1-5-32-568) has no name on this machine (error 1332), and ConfigureSecurity names "
    u"it in its cacls commands under BRENNOWICK_GRANTS_WITH_CACLS=1: install IIS (the Web Server role), which "
    u"makes it, or leave BRENNOWICK_GRANTS_WITH_CACLS unset so that ConfigureSecurity grants by SID";
Text NoUsersName(bool cacls) {
    return cacls ? Text(u"the group Users (SID S-1-5-32-545) has no name on this machine (error 1332), and "
                        u"ConfigureSecurity names it in its cacls commands under BRENNOWICK_GRANTS_WITH_CACLS=1: "
                        u"leave BRENNOWICK_GRANTS_WITH_CACLS unset so that ConfigureSecurity grants by SID")
                 : Text(u"the group Users (SID S-1-5-32-545) has no name on this machine (error 1332): "
                        u"ConfigureSecurity grants to the SID all the same");
}
Text IsLink(const Text& link) {
    return u"\"" + link + u"\" is a link (a junction or a symbolic link), on which ConfigureSecurity grants nothing: "
           u"put the folder or file itself in its place";
}
Text LinkInside(const Text& link, const Text& tree) {
    return u"\"" + link + u"\" is a link (a junction or a symbolic link) inside \"" + tree +
           u"\", which cacls would follow: remove it, or leave BRENNOWICK_GRANTS_WITH_CACLS unset so that "
           u"ConfigureSecurity leaves it alone";
}

using Expected = std::pair<std::uint32_t, Text>;  // a message's type and text

Text Lacks(const Text& actions, const Text& missing) {
    return Check + (u"the configuration actions that will run (" + actions + u") miss on this machine: ") + missing;
}
Expected LogGoesOn(const Text& actions, const Text& missing) {
    return {Info, Lacks(actions, missing) + u". BRENNOWICK_TOOL_FAILURES is \"log\": the installation goes on, and "
                                            u"each action's lines show what failed"};
}
Expected FailStops(const Text& actions, const Text& missing) {
    return {ErrorWithIcon, Lacks(actions, missing) + u". BRENNOWICK_TOOL_FAILURES is \"fail\": the installation "
                                                     u"stops here, before any file is copied."};
}
Expected Noted(const Text& actions, const Text& notes) {
    return {Info, Check + (u"noted for the configuration actions that will run (" + actions +
                           u"), none of which fails them: ") + notes};
}
Expected NothingMissing(const Text& actions) {
    return {Info, Check + (u"nothing is missing for the configuration actions that will run (" + actions + u")")};
}

const Text All = u"StartRequiredServices, ConfigureSecurity, ConfigureASPNETOnIIS64";
const Text NoStart = u"ConfigureSecurity, ConfigureASPNETOnIIS64";

struct CheckCase {
    const char* name;
    std::map<Text, Text> properties;  // over IIS 7 or later, 64-bit Windows, the default pool action, INSTALLDIR
    std::function<void(sim::Windows&)> machine;
    std::uint32_t result;
    std::vector<Expected> messages;
    friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

class MachineCheckTest : public SimulatedTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(MachineCheckTest, StopsUnderFailOnWhatWouldFailAnActionAndNotesTheRest) {
    const CheckCase& c = GetParam();
    windows.properties[u"WindowsFolder"] = u"C:\\Windows\\";
    windows.properties[u"INSTALLDIR"] = App + u"\\";
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.properties[u"IIS_7_OR_LATER"] = u"1";
    windows.properties[u"APPPOOL_ACTION"] = u"ConfigureASPNETOnIIS64";
    for (const auto& [name, value] : c.properties) windows.properties[name] = value;
    CompleteMachine(windows);
    if (c.machine) c.machine(windows);

    EXPECT_EQ(CheckMachineForConfiguration(sim::Windows::Session), c.result);
    std::vector<Expected> messages;
    for (const auto& message : windows.messages) messages.emplace_back(message.type, message.shown);
    EXPECT_EQ(messages, c.messages);
    EXPECT_TRUE(AttemptedCommandLines().empty()) << "no tool starts";
    EXPECT_TRUE(windows.propertyWrites.empty());
}

const std::map<Text, Text> Fail = {{u"BRENNOWICK_TOOL_FAILURES", u"fail"}};
const std::map<Text, Text> Log = {{u"BRENNOWICK_TOOL_FAILURES", u"log"}};
std::map<Text, Text> FailWith(std::map<Text, Text> more) {
    more[u"BRENNOWICK_TOOL_FAILURES"] = u"fail";
    return more;
}
const std::map<Text, Text> FailWithCacls = FailWith({{u"BRENNOWICK_GRANTS_WITH_CACLS", u"1"}});
void WithoutService(sim::Windows& w) { w.services.clear(); }
void WithoutPool(sim::Windows& w) { w.AddFile(PoolConfig, {}, false, ConfigWithPools(DefaultPool)); }
void WithoutIisUsers(sim::Windows& w) { w.accounts.erase("S-1-5-32-568"); }
void WithoutAnything(sim::Windows& w) {
    w.services.clear();
    w.Remove(AppCmd);
    WithoutPool(w);
    w.Remove(Temporary64);
    WithoutIisUsers(w);
}
// The product's web files, as a repair finds them.
void Installed(sim::Windows& w) {
    AddFolders(w, App + u"\\Web Files\\Config");
    w.AddFile(App + u"\\web.config");
}

INSTANTIATE_TEST_SUITE_P(
    Machines, MachineCheckTest,
    ::testing::Values(
        CheckCase{"CompleteUnderLog", {}, nullptr, 0, {NothingMissing(All)}},
        CheckCase{"CompleteUnderFail", Fail, nullptr, 0, {NothingMissing(All)}},
        CheckCase{"NoServiceUnderFail", Fail, WithoutService, 1603, {FailStops(All, NoService)}},
        CheckCase{"NoServiceUnderLog", Log, WithoutService, 0, {LogGoesOn(All, NoService)}},
        CheckCase{"NoServiceUnderTheDefault", {}, WithoutService, 0, {LogGoesOn(All, NoService)}},
        // The service is not started: not needed.
        CheckCase{"NoServiceNotStarted", FailWith({{u"BRENNOWICK_NO_SERVICE_START", u"1"}}), WithoutService, 0,
                  {NothingMissing(NoStart)}},
        CheckCase{"NoAppCmdUnderFail", Fail, [](sim::Windows& w) { w.Remove(AppCmd); }, 1603,
                  {FailStops(All, NoAppCmd())}},
        // The pool: a configuration that does not hold it stops under
        // "fail"; one that cannot be read or understood is a note.
        CheckCase{"NoPoolUnderFail", Fail, WithoutPool, 1603, {FailStops(All, NoPool)}},
        CheckCase{"NoPoolUnderLog", Log, WithoutPool, 0, {LogGoesOn(All, NoPool)}},
        CheckCase{"NoPoolCreatedLater", FailWith({{u"BRENNOWICK_POOL_CREATED_LATER", u"1"}}), WithoutPool, 0,
                  {NothingMissing(All)}},
        CheckCase{"NoPoolConfiguration", Fail, [](sim::Windows& w) { w.Remove(PoolConfig); }, 0,
                  {Noted(All, PoolUnchecked(u"could not be read (error 2)"))}},
        CheckCase{"PoolConfigurationNotXml", Fail,
                  [](sim::Windows& w) { w.AddFile(PoolConfig, {}, false, "<configuration><system.applicationHost>"); },
                  0, {Noted(All, PoolUnchecked(u"is not well-formed XML at byte 39"))}},
        CheckCase{"PoolConfigurationTooLarge", Fail,
                  [](sim::Windows& w) {
                      w.AddFile(PoolConfig, {}, false, ConfigWithPools(OurPool) + std::string(8u << 20, ' '));
                  },
                  0, {Noted(All, PoolUnchecked(u"is larger than 8 MiB, more than this check reads"))}},
        // Without APPCMD the pool is still looked for: both are named.
        CheckCase{"NoAppCmdAndNoPool", Fail,
                  [](sim::Windows& w) {
                      w.Remove(AppCmd);
                      WithoutPool(w);
                  },
                  1603, {FailStops(All, NoAppCmd() + u"; " + NoPool)}},
        // IIS_IUSRS: granted by SID, a missing name fails nothing; cacls
        // looks it up by name.
        CheckCase{"NoIisUsersGrantedBySid", Fail, WithoutIisUsers, 0, {Noted(All, NoIisUsersName)}},
        CheckCase{"NoIisUsersGrantedWithCacls", FailWithCacls, WithoutIisUsers, 1603,
                  {FailStops(All, NoIisUsersForCacls)}},
        CheckCase{"NoIisUsersGrantedWithCaclsUnderLog",
                  {{u"BRENNOWICK_GRANTS_WITH_CACLS", u"1"}, {u"BRENNOWICK_TOOL_FAILURES", u"log"}}, WithoutIisUsers, 0,
                  {LogGoesOn(All, NoIisUsersForCacls)}},
        CheckCase{"UsersUnknownGrantedBySid", Fail, [](sim::Windows& w) { w.accounts["S-1-5-32-545"].failWith = 1332; },
                  0, {Noted(All, NoUsersName(false))}},
        CheckCase{"UsersUnknownGrantedWithCacls", FailWithCacls,
                  [](sim::Windows& w) { w.accounts["S-1-5-32-545"].failWith = 1332; }, 1603,
                  {FailStops(All, NoUsersName(true))}},
        // ASP.NET's folder: ConfigureSecurity skips it when it is missing,
        // and grants nothing through a link.
        CheckCase{"NoTemporaryFolderUnderFail", Fail, [](sim::Windows& w) { w.Remove(Temporary64); }, 0,
                  {Noted(All, NoTemporary(Temporary64))}},
        CheckCase{"TemporaryFolderALink", Fail,
                  [](sim::Windows& w) {
                      w.AddFolder(u"C:\\Elsewhere");
                      w.AddLink(Temporary64, u"C:\\Elsewhere");
                  },
                  1603, {FailStops(All, IsLink(Temporary64))}},
        // A repair: the product's folders are there. A link on the way to a
        // target fails ConfigureSecurity; one inside the tree only on the
        // cacls route, which would follow it.
        CheckCase{"InstalledUnderFail", Fail, Installed, 0, {NothingMissing(All)}},
        CheckCase{"WebFilesALink", Fail,
                  [](sim::Windows& w) {
                      Installed(w);
                      w.AddFolder(u"C:\\Elsewhere");
                      w.AddLink(App + u"\\Web Files", u"C:\\Elsewhere");
                  },
                  1603,
                  {FailStops(All, IsLink(App + u"\\Web Files"))}},
        CheckCase{"LinkInTheTreeGrantedBySid", Fail,
                  [](sim::Windows& w) {
                      Installed(w);
                      w.AddFolder(u"C:\\Elsewhere");
                      w.AddLink(App + u"\\Web Files\\Planted", u"C:\\Elsewhere");
                  },
                  0, {NothingMissing(All)}},
        CheckCase{"LinkInTheTreeGrantedWithCacls", FailWithCacls,
                  [](sim::Windows& w) {
                      Installed(w);
                      w.AddFolder(u"C:\\Elsewhere");
                      w.AddLink(App + u"\\Web Files\\Planted", u"C:\\Elsewhere");
                  },
                  1603, {FailStops(All, LinkInside(App + u"\\Web Files\\Planted", App + u"\\Web Files"))}},
        // Both lists at once: the notes go into the log, the rest stops.
        CheckCase{"EverythingMissingUnderFail", Fail, WithoutAnything, 1603,
                  {Noted(All, NoIisUsersName + u"; " + NoTemporary(Temporary64)),
                   FailStops(All, NoService + u"; " + NoAppCmd() + u"; " + NoPool)}},
        CheckCase{"EverythingMissingUnderLog", Log, WithoutAnything, 0,
                  {Noted(All, NoIisUsersName + u"; " + NoTemporary(Temporary64)),
                   LogGoesOn(All, NoService + u"; " + NoAppCmd() + u"; " + NoPool)}},
        // No APPCMD and no pool are needed on 32-bit Windows; the temporary
        // folder is Framework's.
        CheckCase{"ThirtyTwoBitWindows", FailWith({{u"IS_OS_64BIT", u""}}),
                  [](sim::Windows& w) {
                      w.Remove(AppCmd);
                      w.Remove(PoolConfig);
                      w.Remove(Temporary64);
                  },
                  0, {NothingMissing(All)}},
        CheckCase{"ThirtyTwoBitWindowsWithoutFramework", FailWith({{u"IS_OS_64BIT", u"0"}}),
                  [](sim::Windows& w) { w.Remove(Temporary32); }, 0, {Noted(All, NoTemporary(Temporary32))}},
        CheckCase{"OtherPoolActionNamed", FailWith({{u"APPPOOL_ACTION", u"ConfigureASPNETOnIIS"}}),
                  [](sim::Windows& w) { w.Remove(AppCmd); }, 1603,
                  {FailStops(u"StartRequiredServices, ConfigureSecurity, ConfigureASPNETOnIIS",
                             NoAppCmd(u"ConfigureASPNETOnIIS"))}},
        // No pool action runs: neither APPCMD nor the pool is needed.
        CheckCase{"NoPoolAction", FailWith({{u"APPPOOL_ACTION", u"none"}}),
                  [](sim::Windows& w) {
                      w.Remove(AppCmd);
                      WithoutPool(w);
                  },
                  0, {NothingMissing(u"StartRequiredServices, ConfigureSecurity")}},
        // Without IIS 7 or later only the service is looked at.
        CheckCase{"NoIis", FailWith({{u"IIS_7_OR_LATER", u""}}), WithoutAnything, 1603,
                  {FailStops(u"StartRequiredServices", NoService)}},
        CheckCase{"NothingRuns", FailWith({{u"IIS_7_OR_LATER", u""}, {u"BRENNOWICK_NO_SERVICE_START", u"yes"}}),
                  WithoutAnything, 0, {{Info, Text(Check) + u"no configuration action will run; nothing to check"}}},
        // A service whose state cannot be read is there: the action will say more.
        CheckCase{"ServiceUnreadable", Fail,
                  [](sim::Windows& w) { w.services[u"Quorvane Authentication Service 9"].queryFailsWith = 5; }, 0,
                  {NothingMissing(All)}},
        // The policy with white space around it, as the actions take it.
        CheckCase{"PolicyTrimmed", {{u"BRENNOWICK_TOOL_FAILURES", u" fail "}}, WithoutService, 1603,
                  {FailStops(All, NoService)}},
        // A value that names no policy fails under any machine, before anything else.
        CheckCase{"PolicyRefused", {{u"BRENNOWICK_TOOL_FAILURES", u"stop"}}, nullptr, 1603,
                  {{ErrorWithIcon, Text(Check) + u"BRENNOWICK_TOOL_FAILURES is \"stop\"; it must be empty, \"log\" or "
                                                 u"\"fail\". No file has been installed."}}},
        CheckCase{"PolicyRefusedWithoutActions",
                  {{u"BRENNOWICK_TOOL_FAILURES", u"Fail"},
                   {u"IIS_7_OR_LATER", u""},
                   {u"BRENNOWICK_NO_SERVICE_START", u"1"}},
                  nullptr, 1603,
                  {{ErrorWithIcon, Text(Check) + u"BRENNOWICK_TOOL_FAILURES is \"Fail\"; it must be empty, \"log\" or "
                                                 u"\"fail\". No file has been installed."}}}),
    [](const auto& info) { return std::string(info.param.name); });

// APPCMD and IIS's configuration are looked for where the pool action's
// APPCMD runs: in the 64-bit system32, with the WoW64 redirection off, and
// on again afterwards.
TEST_F(SimulatedTest, CheckMachineForConfigurationLooksAtIisWithRedirectionOff) {
    windows.properties[u"WindowsFolder"] = u"C:\\Windows\\";
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.properties[u"IIS_7_OR_LATER"] = u"1";
    windows.properties[u"APPPOOL_ACTION"] = u"ConfigureASPNETOnIIS64";
    CompleteMachine(windows);
    EXPECT_EQ(CheckMachineForConfiguration(sim::Windows::Session), 0u);
    std::vector<std::string> around;
    for (const auto& call : windows.journal) {
        if (call.function == "Wow64DisableWow64FsRedirection" || call.function == "Wow64RevertWow64FsRedirection" ||
            (call.function == "FindFirstFileW" && call.argument == AppCmd) ||
            (call.function == "CreateFileW" && call.argument == PoolConfig))
            around.push_back(call.function);
    }
    EXPECT_EQ(around, (std::vector<std::string>{"Wow64DisableWow64FsRedirection", "FindFirstFileW",
                                                "Wow64RevertWow64FsRedirection", "Wow64DisableWow64FsRedirection",
                                                "CreateFileW", "Wow64RevertWow64FsRedirection"}));
    EXPECT_FALSE(windows.redirectionDisabled);
}

// Any one platform call failing, on a machine where the check reads
// everything it can (the pool's configuration included): a bounded outcome,
// 0 or 1603, no tool started, every handle released.
TEST(CheckMachineForConfigurationFaults, AnyOneFailingCallEndsBoundedAndReleasesEverything) {
    for (const bool poolThere : {true, false}) {
        auto prepare = [&](sim::Windows& w) {
            w.properties = {{u"WindowsFolder", u"C:\\Windows\\"}, {u"INSTALLDIR", App + u"\\"},
                            {u"IS_OS_64BIT", u"1"}, {u"IIS_7_OR_LATER", u"1"},
                            {u"APPPOOL_ACTION", u"ConfigureASPNETOnIIS64"}, {u"BRENNOWICK_TOOL_FAILURES", u"fail"}};
            CompleteMachine(w);
            Installed(w);
            if (!poolThere) WithoutPool(w);
        };
        std::vector<std::string> calls;
        {
            sim::Windows clean;
            prepare(clean);
            EXPECT_EQ(CheckMachineForConfiguration(sim::Windows::Session), poolThere ? 0u : 1603u);
            for (const auto& made : clean.journal) calls.push_back(made.function);
        }
        ASSERT_GT(calls.size(), 20u);
        for (std::size_t call = 1; call <= calls.size(); ++call) {
            sim::Windows w;
            prepare(w);
            w.failCallNumber = call;
            const std::uint32_t result = CheckMachineForConfiguration(sim::Windows::Session);
            EXPECT_TRUE(result == 0 || result == 1603) << "call " << call << ": " << result;
            EXPECT_TRUE(w.starts.empty()) << "call " << call;
            EXPECT_EQ(w.OpenHandleCount(), 0u) << "call " << call << ": " << w.OpenHandleReport();
            // Redirection stays off only where turning it on again failed.
            if (calls[call - 1] != "Wow64RevertWow64FsRedirection") {
                EXPECT_FALSE(w.redirectionDisabled) << "call " << call << ": " << calls[call - 1];
            }
        }
    }
}

}  // namespace
