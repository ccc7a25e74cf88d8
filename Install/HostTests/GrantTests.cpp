// ConfigureSecurity's own grants: the lists each target gets (docs/grants.md),
// what is left alone and why, a junction swapped in during the walk, the
// dry run, and the cacls route behind BRENNOWICK_GRANTS_WITH_CACLS.
#include "Actions.h"
#include "SimulatedTest.h"

#include <algorithm>
#include <vector>

namespace {

using Lines = std::vector<sim::Text>;
using sim::Text;

const Text App = u"C:\\App";
const Text AspNet = u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files";
const Text Service = u"C:\\Windows\\System32\\service.dll";
const Text ServiceList = u"D:P(A;;FA;;;SY)(A;;0x1200a9;;;BU)";

class GrantTest : public SimulatedTest {
protected:
    void SetUp() override {
        windows.AddFolder(App, {u"A;OICI;FA;;;SY", u"A;OICI;FA;;;BA"}, true);
        windows.AddFile(App + u"\\web.config");
        windows.AddFolder(App + u"\\Web Files");
        windows.AddFile(App + u"\\Web Files\\index.html");
        windows.AddFolder(App + u"\\Web Files\\Scripts");
        windows.AddFile(App + u"\\Web Files\\Scripts\\site.js");
        windows.AddFolder(App + u"\\Web Files\\Config");
        windows.AddFile(App + u"\\Web Files\\Config\\ServiceConfig.xml");
        for (const Text& folder : {Text(u"C:\\Windows"), Text(u"C:\\Windows\\Microsoft.NET"),
                                   Text(u"C:\\Windows\\Microsoft.NET\\Framework64"),
                                   Text(u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319"), AspNet})
            windows.AddFolder(folder);
        windows.AddFolder(u"C:\\Windows\\System32", {u"A;OICI;FA;;;SY"}, true);
        windows.AddFile(Service, {u"A;;FA;;;SY", u"A;;0x1200a9;;;BU"}, true);
        windows.properties[u"IS_OS_64BIT"] = u"1";
        windows.accounts["S-1-5-32-568"] = {u"IIS_IUSRS", u"BUILTIN", 0};
        Policy(u"fail");
    }
    void Policy(const Text& policy, const Text& more = u"") {
        windows.properties[u"CustomActionData"] = App + u"|C:\\Windows|BRENNOWICK_TOOL_FAILURES=" + policy + more;
    }
    bool Logged(const Text& line) const {
        const Lines lines = ActionLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(GrantTest, GivesEachObjectTheListOfItsCommandWithoutStartingATool) {
    // Explicit entries of other accounts stay, the granted accounts' own are
    // replaced, inherited ones stay last; nothing is passed down by name.
    windows.SetExplicitAces(App + u"\\web.config", {u"A;;FR;;;BU", u"A;;FA;;;BA", u"D;;WD;;;BG"});
    windows.SetExplicitAces(App + u"\\Web Files\\Scripts", {u"A;OICI;0x1200a9;;;NS"});
    ASSERT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_TRUE(windows.starts.empty());

    const Text folder3 = u"(A;OICI;FA;;;S-1-5-20)(A;OICI;FA;;;S-1-5-32-545)(A;OICI;FA;;;S-1-5-32-568)";
    const Text file3 = u"(A;;FA;;;S-1-5-20)(A;;FA;;;S-1-5-32-545)(A;;FA;;;S-1-5-32-568)";
    const Text fromApp = u"(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)";
    const Text fileFromApp = u"(A;ID;FA;;;SY)(A;ID;FA;;;BA)";
    struct Case {
        Text path;
        Text dacl;
    };
    const Case table[] = {
        {App, u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-20)(A;OICI;FA;;;S-1-5-32-568)"},
        {App + u"\\web.config", u"D:(D;;WD;;;BG)(A;;FA;;;BA)" + file3 + fileFromApp},
        {App + u"\\Web Files", u"D:" + folder3 + fromApp},
        {App + u"\\Web Files\\index.html", u"D:" + file3 + fileFromApp},
        {App + u"\\Web Files\\Scripts", u"D:" + folder3 + fromApp},
        {App + u"\\Web Files\\Scripts\\site.js", u"D:" + file3 + u"(A;ID;0x1200a9;;;S-1-5-20)" + fileFromApp},
        {App + u"\\Web Files\\Config", u"D:" + folder3 + fromApp},
        {App + u"\\Web Files\\Config\\ServiceConfig.xml", u"D:" + file3 + fileFromApp},
        {AspNet, u"D:(A;OICI;FA;;;S-1-5-20)(A;OICI;FA;;;S-1-5-32-568)"},
    };
    for (const Case& c : table) EXPECT_EQ(windows.DaclOf(c.path), c.dacl) << sim::Narrow(c.path);

    const Lines expected = {
        u"ConfigureSecurity runs its tools with BRENNOWICK_TOOL_FAILURES \"fail\" and no time limit",
        u"Granted full control of \"C:\\App\" to NETWORK SERVICE and IIS_IUSRS",
        u"Granted full control of \"C:\\App\\web.config\" to NETWORK SERVICE, Users and IIS_IUSRS",
        u"The grant on \"C:\\App\\web.config\" is what this command gives: cacls \"C:\\App\\web.config\" /E /P "
        u"\"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F",
        u"Granted full control of \"C:\\App\\Web Files\" to NETWORK SERVICE, Users and IIS_IUSRS",
        u"Below \"C:\\App\\Web Files\", NETWORK SERVICE, Users and IIS_IUSRS got full control on 5 objects, 0 had "
        u"it already, 0 left alone (0 reparse points, 0 files with more than one name), 0 could not be changed",
        u"Full control of \"C:\\App\\Web Files\\Config\" to NETWORK SERVICE, Users and IIS_IUSRS: already so, "
        u"unchanged",
        u"Full control of \"C:\\App\\Web Files\\Config\\ServiceConfig.xml\" to NETWORK SERVICE, Users and "
        u"IIS_IUSRS: already so, unchanged",
        u"Granted full control of \"" + AspNet + u"\" to NETWORK SERVICE and IIS_IUSRS",
    };
    EXPECT_EQ(ActionLines(), expected);

    // A second run finds every list as it leaves it.
    windows.messages.clear();
    ASSERT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    for (const Case& c : table) EXPECT_EQ(windows.DaclOf(c.path), c.dacl) << sim::Narrow(c.path);
    EXPECT_EQ(windows.CallCount("SetKernelObjectSecurity"), 9u);
}

TEST_F(GrantTest, LeavesAHardLinkToAForeignFileAloneWithItsLine) {
    struct Case {
        const char* name;
        Text path;  // made a second name of the service's DLL
        Text policy;
        std::uint32_t result;
        Text line;
    };
    const Text link = u"\" is a file with more than one name (a hard link), whose one access list is also that of "
                      u"its other names";
    const Case cases[] = {
        {"in the tree, fail", App + u"\\Web Files\\Scripts\\evil.js", u"fail", 0u,
         u"Left alone: \"C:\\App\\Web Files\\Scripts\\evil.js" + link},
        {"in the tree, log", App + u"\\Web Files\\evil.dll", u"log", 0u,
         u"Left alone: \"C:\\App\\Web Files\\evil.dll" + link},
        {"web.config, fail", App + u"\\web.config", u"fail", 1603u,
         u"No grant on \"C:\\App\\web.config\": \"C:\\App\\web.config" + link},
        {"web.config, log", App + u"\\web.config", u"log", 0u,
         u"No grant on \"C:\\App\\web.config\": \"C:\\App\\web.config" + link},
        {"ServiceConfig.xml, fail", App + u"\\Web Files\\Config\\ServiceConfig.xml", u"fail", 1603u,
         u"Left alone: \"C:\\App\\Web Files\\Config\\ServiceConfig.xml" + link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        windows.messages.clear();
        windows.AddHardLink(c.path, Service);
        Policy(c.policy);
        EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), c.result);
        EXPECT_EQ(windows.DaclOf(Service), ServiceList);
        EXPECT_TRUE(Logged(c.line)) << sim::Narrow(c.line);
        EXPECT_TRUE(windows.starts.empty());
        if (c.policy == u"log") {
            EXPECT_NE(windows.DaclOf(AspNet), u"D:") << "the next targets follow";
        }
        windows.Remove(c.path);
    }
}

TEST_F(GrantTest, MeetsAJunctionSwappedInAfterItsFolderWasListedAsItself) {
    windows.afterListing = [&](const Text& folder) {
        if (folder != u"c:\\app\\web files") return;
        windows.Remove(App + u"\\Web Files\\Scripts");
        windows.AddLink(App + u"\\Web Files\\Scripts", u"C:\\Windows\\System32");
    };
    const Text before = windows.DaclOf(u"C:\\Windows\\System32");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(windows.DaclOf(u"C:\\Windows\\System32"), before);
    EXPECT_EQ(windows.DaclOf(Service), ServiceList);
    EXPECT_TRUE(Logged(u"Left alone: \"C:\\App\\Web Files\\Scripts\" is a reparse point (a junction, a symbolic "
                       u"link or a mount point), which is neither entered nor changed"));
    EXPECT_TRUE(Logged(u"Below \"C:\\App\\Web Files\", NETWORK SERVICE, Users and IIS_IUSRS got full control on "
                       u"3 objects, 0 had it already, 1 left alone (1 reparse points, 0 files with more than one "
                       u"name), 0 could not be changed"));
}

TEST_F(GrantTest, AJunctionOnTheWayOrAMissingTargetDecidesAsThePolicySays) {
    struct Case {
        const char* name;
        Text policy;
        bool junction;  // "Web Files\Config" a junction, else ASP.NET's folder missing
        std::uint32_t result;
        Text line;
    };
    const Case cases[] = {
        {"junction, fail", u"fail", true, 1603u,
         u"No grant on \"C:\\App\\Web Files\\Config\": \"C:\\App\\Web Files\\Config\" is a "
         u"reparse point (a junction, a symbolic link or a mount point), which is neither entered nor changed"},
        {"missing, fail", u"fail", false, 0u,
         u"Skipped \"" + AspNet + u"\": it does not exist, so nothing is granted on it"},
        {"missing, log", u"log", false, 0u,
         u"Skipped \"" + AspNet + u"\": it does not exist, so nothing is granted on it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.messages.clear();
        if (c.junction) {
            windows.Remove(App + u"\\Web Files\\Config");
            windows.AddLink(App + u"\\Web Files\\Config", u"C:\\Windows\\System32");
        } else {
            windows.Remove(App + u"\\Web Files\\Config");
            windows.AddFolder(App + u"\\Web Files\\Config");
            windows.AddFile(App + u"\\Web Files\\Config\\ServiceConfig.xml");
            windows.Remove(AspNet);
        }
        Policy(c.policy);
        EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), c.result);
        EXPECT_TRUE(Logged(c.line)) << sim::Narrow(c.line);
        EXPECT_EQ(windows.DaclOf(Service), ServiceList);
    }
}

TEST_F(GrantTest, ADryRunSaysWhatItWouldGrantAndSetsNothing) {
    windows.pretendedStarts = true;
    const Text before = windows.DaclOf(App + u"\\web.config");
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(windows.DaclOf(App + u"\\web.config"), before);
    EXPECT_EQ(windows.CallCount("SetKernelObjectSecurity"), 0u);
    EXPECT_TRUE(Logged(u"Would grant full control of \"C:\\App\\web.config\" to NETWORK SERVICE, Users and IIS_IUSRS"));
    EXPECT_TRUE(Logged(u"Below \"C:\\App\\Web Files\", NETWORK SERVICE, Users and IIS_IUSRS would get full control "
                       u"on 5 objects, 0 have it already, 0 left alone (0 reparse points, 0 files with more than "
                       u"one name), 0 could not be changed"));
}

TEST_F(GrantTest, TheCaclsRouteRunsTheSixCommandsWithItsWarning) {
    Policy(u"fail", u"|BRENNOWICK_TOOL_TIMEOUT=|BRENNOWICK_GRANTS_WITH_CACLS=1");
    windows.properties[u"USERS"] = u"Users";
    windows.properties[u"NETWORKSERVICE"] = u"NETWORK SERVICE";
    EXPECT_EQ(ConfigureSecurity(sim::Windows::Session), 0u);
    EXPECT_EQ(windows.starts.size(), 6u);
    EXPECT_EQ(windows.CallCount("SetKernelObjectSecurity"), 0u);
    EXPECT_TRUE(Logged(u"BRENNOWICK_GRANTS_WITH_CACLS is \"1\": the grants run as cacls commands; warning: cacls "
                       u"follows a junction or link that another account swaps in during its own walk"));
}

}  // namespace
