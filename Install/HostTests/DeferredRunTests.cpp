// The configuration actions in the run modes of Windows: from the installation
// script (deferred, rollback, commit) Windows hides IS_OS_64BIT, USERS and
// NETWORKSERVICE, and the actions take them from the machine instead.
#include "Actions.h"
#include "SessionServices.h"
#include "SimulatedTest.h"

#include <optional>

namespace {

using sim::RunMode;
using sim::Text;
using Action = std::uint32_t (*)(win::MsiHandle);
using Lines = std::vector<Text>;

constexpr std::uint16_t Amd64 = win::ProcessorArchitectureAmd64;
constexpr std::uint16_t Arm64 = win::ProcessorArchitectureArm64;
constexpr std::uint16_t Ia64 = win::ProcessorArchitectureIa64;
constexpr std::uint16_t Intel = win::ProcessorArchitectureIntel;

const Text Is64BitFromMachine =
    u"IS_OS_64BIT is not readable in a deferred action; using \"1\", since Windows is 64-bit";
const Text Is32BitFromMachine =
    u"IS_OS_64BIT is not readable in a deferred action; leaving it empty, since Windows is 32-bit";
const Text UsersFromMachine =
    u"USERS is not readable in a deferred action; using \"Users\", the name of S-1-5-32-545";
const Text NetworkServiceFromMachine =
    u"NETWORKSERVICE is not readable in a deferred action; using \"NETWORK SERVICE\", the name of S-1-5-20";
// ConfigureSecurity on its cacls route (BRENNOWICK_GRANTS_WITH_CACLS=1), whose account names these cases concern.
const Text CaclsRouteLine = u"BRENNOWICK_GRANTS_WITH_CACLS is \"1\": the grants run as cacls commands; warning: cacls "
                            u"follows a junction or link that another account swaps in during its own walk";
const Text UsersEmpty = u"USERS is empty; using \"Users\", the name of S-1-5-32-545";
const Text NetworkServiceEmpty = u"NETWORKSERVICE is empty; using \"NETWORK SERVICE\", the name of S-1-5-20";

// The package's values, for the cases where it sets them.
struct PackageValues {
    Text is64Bit;
    Text users;
    Text networkService;
};
const PackageValues Package{u"0", u"Package Users", u"Package Service"};

// The six cacls commands on C:\App and C:\Windows\ with these names.
Lines CaclsCommands(const Text& networkService, const Text& users, const Text& framework) {
    const Text two = u"\" /E /P \"" + networkService + u"\":F IIS_IUSRS:F";
    const Text three = u"\" /E /P \"" + networkService + u"\":F \"" + users + u"\":F IIS_IUSRS:F";
    const Text recursive = u"\" /E /T /P \"" + networkService + u"\":F \"" + users + u"\":F IIS_IUSRS:F";
    return {u"cacls \"C:\\App" + two,
            u"cacls \"C:\\App\\web.config" + three,
            u"cacls \"C:\\App\\Web Files" + recursive,
            u"cacls \"C:\\App\\Web Files\\Config" + three,
            u"cacls \"C:\\App\\Web Files\\Config\\ServiceConfig.xml" + three,
            u"cacls \"C:\\Windows\\Microsoft.NET\\" + framework + u"\\v4.0.30319\\Temporary ASP.NET Files" + two};
}

const Text PoolCommand =
    u"C:\\Windows\\system32\\inetsrv\\APPCMD set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false";

Text PolicyLine(Action action) {
    const Text name = action == &ConfigureSecurity      ? u"ConfigureSecurity"
                      : action == &ConfigureASPNETOnIIS ? u"ConfigureASPNETOnIIS"
                                                        : u"ConfigureASPNETOnIIS64";
    return name + u" runs its tools with BRENNOWICK_TOOL_FAILURES \"log\" and no time limit";
}

struct RunCase {
    const char* name;
    Action action;
    RunMode mode;
    std::uint16_t architecture;
    std::optional<PackageValues> package;  // none: the package sets none of the three
    Lines log;
    Lines commandLines;
    friend void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }
};

class DeferredRunTest : public SimulatedTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DeferredRunTest, TakesWhatWindowsHidesFromTheMachine) {
    const RunCase& c = GetParam();
    windows.runMode = c.mode;
    windows.nativeArchitecture = c.architecture;
    windows.properties[u"CustomActionData"] =
        c.action == &ConfigureSecurity ? u"C:\\App|C:\\Windows\\|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1" : u"C:\\Windows\\";
    if (c.package) {
        windows.properties[u"IS_OS_64BIT"] = c.package->is64Bit;
        windows.properties[u"USERS"] = c.package->users;
        windows.properties[u"NETWORKSERVICE"] = c.package->networkService;
    }

    EXPECT_EQ(c.action(sim::Windows::Session), 0u);
    // First the policy the action runs its tools with.
    Lines expected = {PolicyLine(c.action)};
    if (c.action == &ConfigureSecurity) expected.push_back(CaclsRouteLine);
    expected.insert(expected.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(ActionLines(), expected);
    EXPECT_EQ(ActionMessageCount(), expected.size()) << "only log lines";
    EXPECT_EQ(AttemptedCommandLines(), c.commandLines);
    EXPECT_TRUE(windows.propertyWrites.empty());
    // Values the package gave are used without asking how the action runs.
    if (c.mode == RunMode::Immediate && c.package) {
        EXPECT_EQ(windows.CallCount("MsiGetMode"), 0u);
    }
}

const Lines Hidden64 = CaclsCommands(u"NETWORK SERVICE", u"Users", u"Framework64");

INSTANTIATE_TEST_SUITE_P(
    Security, DeferredRunTest,
    ::testing::Values(
        RunCase{"DeferredOn64BitWindows", &ConfigureSecurity, RunMode::Deferred, Amd64, std::nullopt,
                {Is64BitFromMachine, UsersFromMachine, NetworkServiceFromMachine, Hidden64[1]}, Hidden64},
        RunCase{"RollbackOn32BitWindows", &ConfigureSecurity, RunMode::Rollback, Intel, std::nullopt,
                {Is32BitFromMachine, UsersFromMachine, NetworkServiceFromMachine,
                 CaclsCommands(u"NETWORK SERVICE", u"Users", u"Framework")[1]},
                CaclsCommands(u"NETWORK SERVICE", u"Users", u"Framework")},
        RunCase{"CommitOnArm64", &ConfigureSecurity, RunMode::Commit, Arm64, std::nullopt,
                {Is64BitFromMachine, UsersFromMachine, NetworkServiceFromMachine, Hidden64[1]}, Hidden64},
        // Windows hides what the package set: the machine answers all the same.
        RunCase{"DeferredWithThePackagesValuesHidden", &ConfigureSecurity, RunMode::Deferred, Amd64, Package,
                {Is64BitFromMachine, UsersFromMachine, NetworkServiceFromMachine, Hidden64[1]}, Hidden64},
        RunCase{"ImmediateWithThePackagesValues", &ConfigureSecurity, RunMode::Immediate, Amd64, Package,
                {CaclsCommands(u"Package Service", u"Package Users", u"Framework")[1]},
                CaclsCommands(u"Package Service", u"Package Users", u"Framework")},
        // Never published (no InitializeProperties before it): the names come from
        // the machine, said in lines of their own; IS_OS_64BIT stays the package's.
        RunCase{"ImmediateWithoutValues", &ConfigureSecurity, RunMode::Immediate, Amd64, std::nullopt,
                {UsersEmpty, NetworkServiceEmpty, CaclsCommands(u"NETWORK SERVICE", u"Users", u"Framework")[1]},
                CaclsCommands(u"NETWORK SERVICE", u"Users", u"Framework")}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Pool, DeferredRunTest,
    ::testing::Values(
        RunCase{"ThirtyTwoDeferredOn64BitWindows", &ConfigureASPNETOnIIS, RunMode::Deferred, Amd64, std::nullopt,
                {Is64BitFromMachine, u"Setting IIS process to 32-bit...", PoolCommand, u"Returned value: 0",
                 u"Completed."},
                {PoolCommand}},
        RunCase{"ThirtyTwoRollbackOn32BitWindows", &ConfigureASPNETOnIIS, RunMode::Rollback, Intel, std::nullopt,
                {Is32BitFromMachine, u"Setting IIS process to 32-bit...", u"Skipping (not 64-bit)...", u"Completed."},
                {}},
        RunCase{"ThirtyTwoImmediateWithThePackagesValue", &ConfigureASPNETOnIIS, RunMode::Immediate, Amd64, Package,
                {u"Setting IIS process to 32-bit...", u"Skipping (not 64-bit)...", u"Completed."}, {}},
        RunCase{"SixtyFourCommitOnItanium", &ConfigureASPNETOnIIS64, RunMode::Commit, Ia64, std::nullopt,
                {Is64BitFromMachine, u"Setting IIS process to 64-bit...", u"Returned value: 0", u"Completed."},
                {PoolCommand}},
        RunCase{"SixtyFourDeferredWithThePackagesValueHidden", &ConfigureASPNETOnIIS64, RunMode::Deferred, Arm64,
                Package, {Is64BitFromMachine, u"Setting IIS process to 64-bit...", u"Returned value: 0", u"Completed."},
                {PoolCommand}},
        RunCase{"SixtyFourDeferredOn32BitWindows", &ConfigureASPNETOnIIS64, RunMode::Deferred, Intel, std::nullopt,
                {Is32BitFromMachine, u"Setting IIS process to 64-bit...", u"Skipping (not 64-bit)...", u"Completed."},
                {}},
        RunCase{"SixtyFourImmediateWithoutValue", &ConfigureASPNETOnIIS64, RunMode::Immediate, Amd64, std::nullopt,
                {u"Setting IIS process to 64-bit...", u"Skipping (not 64-bit)...", u"Completed."}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a deferred ConfigureSecurity shows when the machine's answer is unusable.
struct AccountCase {
    const char* name;
    const char* sid;
    Text accountName;         // what Windows calls the account
    std::uint32_t lookupError;  // the lookup fails with this when not 0
    std::int32_t answer;      // the installer's answer to messages
    Lines messages;
    friend void PrintTo(const AccountCase& c, std::ostream* out) { *out << c.name; }
};

class DeferredAccountTest : public SimulatedTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(DeferredAccountTest, EndsWith1603BeforeAnyCommand) {
    const AccountCase& c = GetParam();
    windows.runMode = RunMode::Deferred;
    windows.properties[u"CustomActionData"] = u"C:\\App|C:\\Windows\\|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
    windows.accounts[c.sid].name = c.accountName;
    windows.accounts[c.sid].failWith = c.lookupError;
    windows.answer = [&](const sim::Message&) { return c.answer; };

    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 1603u);
    EXPECT_EQ(Shown(), c.messages);
    EXPECT_TRUE(AttemptedCommandLines().empty());
    // A deferred action cannot set MESSAGE: Windows ignores the write.
    EXPECT_FALSE(HasProperty(u"MESSAGE"));
    EXPECT_EQ(windows.CallCount("LookupAccountSidW"), windows.CallCount("AllocateAndInitializeSid"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeferredAccountTest,
    ::testing::Values(
        AccountCase{"UsersLookupFails", "S-1-5-32-545", u"Users", 1332, 1,
                    {PolicyLine(&ConfigureSecurity), CaclsRouteLine, Is64BitFromMachine, u"Error in function Lookup Users: 1332"}},
        AccountCase{"NetworkServiceLookupFailsUnanswered", "S-1-5-20", u"NETWORK SERVICE", 5, 0,
                    {PolicyLine(&ConfigureSecurity), CaclsRouteLine, Is64BitFromMachine, UsersFromMachine,
                     u"Error in function Lookup Users: 5"}},
        AccountCase{"LookedUpNameWithAQuotationMark", "S-1-5-32-545", u"Users\":F Everyone", 0, 1,
                    {PolicyLine(&ConfigureSecurity), CaclsRouteLine, Is64BitFromMachine,
                     u"USERS is not readable in a deferred action; using \"Users\":F Everyone\", the name of S-1-5-32-545",
                     NetworkServiceFromMachine,
                     u"The name of the users group (USERS) is \"Users\":F Everyone\", which holds a quotation mark: "
                     u"refused with error 123",
                     u"Error in function ConfigureSecurity: 123"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedTest, DeferredSecurityUsesTheLocalizedNamesWindowsGives) {
    windows.runMode = RunMode::Deferred;
    windows.properties[u"CustomActionData"] = u"C:\\App|C:\\Windows\\|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
    windows.accounts["S-1-5-32-545"].name = u"Utilisateurs";
    windows.accounts["S-1-5-20"].name = u"SERVICE R\u00C9SEAU";

    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(AttemptedCommandLines(), CaclsCommands(u"SERVICE R\u00C9SEAU", u"Utilisateurs", u"Framework64"));
    EXPECT_EQ(ActionLines()[3], u"USERS is not readable in a deferred action; using \"Utilisateurs\", the name of S-1-5-32-545");
}

// The session services in each run mode see what Windows lets them see.
struct ModeCase {
    const char* name;
    RunMode mode;
    bool productCodeReadable;
    bool otherPropertiesReadable;  // and writable
    friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }
};

class RunModeTest : public SimulatedTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RunModeTest, SessionServicesReadAndWriteWhatWindowsAllows) {
    const ModeCase& c = GetParam();
    windows.runMode = c.mode;
    for (const Text name : {u"CustomActionData", u"ProductCode", u"UserSID", u"USERS"}) windows.properties[name] = u"set";
    windows.answer = [](const sim::Message&) { return 0; };

    EXPECT_EQ(ca::GetInstallerProperty(sim::Windows::Session, u"CustomActionData"), u"set");
    EXPECT_EQ(ca::GetInstallerProperty(sim::Windows::Session, u"UserSID"), u"set");
    EXPECT_EQ(ca::GetInstallerProperty(sim::Windows::Session, u"ProductCode"), c.productCodeReadable ? u"set" : u"");
    EXPECT_EQ(ca::GetInstallerProperty(sim::Windows::Session, u"USERS"), c.otherPropertiesReadable ? u"set" : u"");
    ca::SetInstallerProperty(sim::Windows::Session, u"IIS_FOUND", u"1");
    ca::ShowInstallerMessage(sim::Windows::Session, u"unanswered", win::InstallMessageWarning);
    EXPECT_EQ(HasProperty(u"IIS_FOUND"), c.otherPropertiesReadable);
    EXPECT_EQ(HasProperty(u"MESSAGE"), c.otherPropertiesReadable) << "the MESSAGE fallback is a property write";
    EXPECT_EQ(ActionLines().size(), 0u);
    EXPECT_EQ(ActionMessageCount(), 1u) << "messages reach the installer in every mode";
}

INSTANTIATE_TEST_SUITE_P(Modes, RunModeTest,
                         ::testing::Values(ModeCase{"Immediate", RunMode::Immediate, true, true},
                                           ModeCase{"Deferred", RunMode::Deferred, true, false},
                                           ModeCase{"Rollback", RunMode::Rollback, true, false},
                                           ModeCase{"Commit", RunMode::Commit, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows refuses a command line of 32,767 characters or more (Wine starts it):
// the action goes on as after any start that failed.
TEST_F(SimulatedTest, CommandLinesTooLongForWindowsAreRefusedAndTheActionGoesOn) {
    const Text longFolder = u"C:\\" + Text(33000, u'a');
    windows.properties[u"CustomActionData"] = longFolder + u"|C:\\Windows\\|BRENNOWICK_TOOL_FAILURES=|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1";
    windows.properties[u"IS_OS_64BIT"] = u"1";
    windows.properties[u"USERS"] = u"Users";
    windows.properties[u"NETWORKSERVICE"] = u"NETWORK SERVICE";
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(AttemptedCommandLines().size(), 6u);
    ASSERT_EQ(StartedCommandLines().size(), 1u) << "only the framework folder's command fits";
    EXPECT_EQ(ActionLines().size(), 3u) << "the policy's line, the route's and the web.config command";

    windows.messages.clear();
    windows.properties[u"CustomActionData"] = longFolder;
    EXPECT_EQ(ConfigureASPNETOnIIS64(sim::Windows::Session), 0u);
    EXPECT_EQ(ActionLines(), (Lines{PolicyLine(&ConfigureASPNETOnIIS64), u"Setting IIS process to 64-bit...",
                                    u"Returned value: 206", u"Completed."}));
}

}  // namespace
