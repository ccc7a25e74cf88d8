// Inputs that no package should send but a person can: a huge
// CustomActionData, fields of white space or control characters only, a
// quotation mark in each field, registry values of 64 KiB, of the wrong type
// or too long for a DWORD. Each ends in the documented outcome, and the
// driver (the installer's process) lives on to run the next case.
#include "Case.h"

#include <windows.h>

#include <string>

using namespace std::string_literals;

namespace {

using e2e::ErrorWithIcon;
using e2e::Info;
using e2e::View;

const std::wstring InetStp = L"SOFTWARE\\Microsoft\\InetStp";
const std::wstring Components = L"SOFTWARE\\Microsoft\\InetStp\\Components";
const std::wstring Subcomponents = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\OC Manager\\Subcomponents";
const std::wstring AspNet20 = L"SOFTWARE\\Microsoft\\ASP.NET\\2.0.50727.0";
constexpr std::size_t CustomActionDataChars = 100000;
constexpr std::size_t SixtyFourKiB = 64 * 1024;

// A path component joined as the library joins it: one backslash between,
// unless either side already has it.
std::wstring Join(const std::wstring& base, const std::wstring& component) {
    const bool baseEnds = !base.empty() && base.back() == L'\\';
    const bool componentBegins = !component.empty() && component.front() == L'\\';
    return base + (baseEnds || componentBegins ? L"" : L"\\") + component;
}

// The six cacls commands for an install folder and a Windows folder, with
// the accounts "Users" and "NETWORK SERVICE", on 32-bit Windows.
std::vector<std::wstring> CaclsCommands(const std::wstring& install, const std::wstring& windows) {
    const std::wstring two = L"\" /E /P \"NETWORK SERVICE\":F IIS_IUSRS:F";
    const std::wstring three = L"\" /E /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F";
    const std::wstring recursive = L"\" /E /T /P \"NETWORK SERVICE\":F \"Users\":F IIS_IUSRS:F";
    const std::wstring webFiles = Join(install, L"Web Files");
    const std::wstring config = Join(webFiles, L"Config");
    const std::wstring temporary =
        Join(Join(Join(Join(windows, L"Microsoft.NET"), L"Framework"), L"v4.0.30319"), L"Temporary ASP.NET Files");
    // The first target goes without its trailing backslash (none of these is a root).
    const std::wstring folder = install.substr(0, install.find_last_not_of(L'\\') + 1);
    return {
        L"cacls \"" + folder + two,
        L"cacls \"" + Join(install, L"web.config") + three,
        L"cacls \"" + webFiles + recursive,
        L"cacls \"" + config + three,
        L"cacls \"" + Join(config, L"ServiceConfig.xml") + three,
        L"cacls \"" + temporary + two,
    };
}

std::vector<e2e::Property> SecurityInputs(const std::wstring& customActionData, const std::wstring& users = L"Users",
                                          const std::wstring& networkService = L"NETWORK SERVICE") {
    return {{L"CustomActionData", customActionData}, {L"IS_OS_64BIT", L"0"}, {L"USERS", users},
            {L"NETWORKSERVICE", networkService}};
}

// ConfigureSecurity over fields that trim to `install` and `windows`: six
// cacls starts and the one log line, command 2.
e2e::Case SecurityRun(std::string name, const std::wstring& customActionData, const std::wstring& install,
                      const std::wstring& windows) {
    const std::vector<std::wstring> commands = CaclsCommands(install, windows);
    e2e::Case run{.name = "ConfigureSecurity, " + name,
                  .action = "ConfigureSecurity",
                  .properties = SecurityInputs(e2e::WithCacls(customActionData)),
                  .files = {e2e::Recorder(L"${dir}cacls.exe")},
                  .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity", e2e::SecurityLog(commands, 0))};
    for (const std::wstring& command : commands) run.expectStarts.push_back({command, L"${dir}cacls.exe"});
    return run;
}

// The grant's lines when neither the install folder nor ASP.NET's folder is
// there: each target skipped, naming the first folder on its way from the
// install folder that is missing (ASP.NET's folder, which lies outside it,
// by itself).
std::vector<e2e::Message> MissingTargets(const std::wstring& install, const std::wstring& windows) {
    const auto skipped = [](const std::wstring& target, const std::wstring& missing) {
        return e2e::Message{Info, L"Skipped \"" + target + L"\": " +
                                      (missing == target ? std::wstring(L"it") : L"\"" + missing + L"\"") +
                                      L" does not exist, so nothing is granted on it"};
    };
    const std::wstring webFiles = Join(install, L"Web Files");
    const std::wstring framework = Join(Join(Join(Join(windows, L"Microsoft.NET"), L"Framework"), L"v4.0.30319"),
                                        L"Temporary ASP.NET Files");
    return {skipped(install, install),
            skipped(Join(install, L"web.config"), install),
            skipped(webFiles, install),
            skipped(Join(webFiles, L"Config"), install),
            skipped(Join(Join(webFiles, L"Config"), L"ServiceConfig.xml"), install),
            skipped(framework, framework)};
}

// An input the action refuses: after the policy's line, a line that names
// the field and its value, then the report with its number, before it starts
// anything (a start of either tool would be recorded).
e2e::Case Refused(std::string name, const char* action, std::vector<e2e::Property> inputs,
                  const std::wstring& reportName, int error, const std::wstring& refusal) {
    // The cacls route says so in a line after the policy's.
    bool withCacls = false;
    for (const e2e::Property& input : inputs)
        withCacls = withCacls || (input.name == L"CustomActionData" &&
                                  input.value.find(L"BRENNOWICK_GRANTS_WITH_CACLS=1") != std::wstring::npos);
    return {.name = std::move(name),
            .action = action,
            .properties = std::move(inputs),
            .files = {e2e::Recorder(L"${dir}cacls.exe"), e2e::Recorder(L"${system32}inetsrv\\APPCMD.exe")},
            .result = 1603,
            .expectMessages = (withCacls ? e2e::AfterCaclsPolicy : e2e::AfterPolicy)(
                action, {{Info, refusal},
                         {ErrorWithIcon, L"Error in function " + reportName + L": " + std::to_wstring(error)}},
                L"log")};
}

const std::wstring InstallField = L"The install folder (field 1 of CustomActionData, [INSTALLDIR] in the include)";
std::wstring WindowsField(const char* action) {
    return std::string(action) == "ConfigureSecurity"
               ? L"The Windows folder (field 2 of CustomActionData, [WindowsFolder] in the include)"
               : L"The Windows folder (field 1 of CustomActionData, [WindowsFolder] in the include)";
}

// An input with a quotation mark could add switches or targets to a command:
// the action reports ERROR_INVALID_NAME (123).
e2e::Case RefusedQuotation(std::string name, const char* action, std::vector<e2e::Property> inputs,
                           const std::wstring& reportName, const std::wstring& field, const std::wstring& value) {
    return Refused(std::string(action) + ", a quotation mark in " + name, action, std::move(inputs), reportName, 123,
                   field + L" is \"" + value + L"\", which holds a quotation mark: refused with error 123");
}

// A folder that is not absolute: ERROR_BAD_PATHNAME (161), on 64-bit Windows
// with every other input in place.
e2e::Case RefusedFolder(const char* action, const std::string& name, const std::wstring& customActionData,
                        const std::wstring& field, const std::wstring& value) {
    const bool security = std::string(action) == "ConfigureSecurity";
    return Refused(std::string(action) + ", " + name, action,
                   {{L"CustomActionData", customActionData}, {L"IS_OS_64BIT", L"1"}, {L"USERS", L"Users"},
                    {L"NETWORKSERVICE", L"NETWORK SERVICE"}},
                   security ? L"ConfigureSecurity" : L"SetIIS7To32BitOn64", 161,
                   field + L" is \"" + value +
                       L"\", which is no absolute path (\"X:\\...\" or \"\\\\server\\share\\...\"): refused with error 161");
}

const std::wstring PoolCommand =
    L"${property:WindowsFolder}system32\\inetsrv\\APPCMD set apppool \"BrennowickAppPool\" /enable32BitAppOnWin64:false";

// REG_SZ bytes: the text, its NUL, then `filler` up to `bytes` in all.
e2e::RegistryFixture SizedString(const std::wstring& key, const std::wstring& name, const std::wstring& text,
                                 std::size_t bytes, wchar_t filler) {
    std::wstring data = text + L'\0';
    data.resize(bytes / sizeof(wchar_t), filler);
    return e2e::Value(View::Default, key, name, REG_SZ, e2e::Utf16Bytes(data));
}

// A REG_DWORD value of eight bytes: 1 in the first four, 0 in the rest.
e2e::RegistryFixture EightByteDword(const std::wstring& key, const std::wstring& name) {
    return e2e::Value(View::Default, key, name, REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0});
}

std::vector<e2e::Case> Cases() {
    const std::size_t cacls = e2e::WithCacls(L"").size();
    const std::wstring hugeInstall = L"C:\\Hostile\\" + std::wstring(CustomActionDataChars - 22 - cacls, L'a');
    const std::wstring hugeData = e2e::WithCacls(hugeInstall + L"|C:\\windows");  // 100,000 characters
    const std::wstring controlled = L"C:\\App\x01\x1b\x7f" L"end";

    std::vector<e2e::Case> cases = {
        // Wine starts a command line of any length; Windows refuses one over
        // 32,767 characters. No recorder here: Wine's own cacls (a stub that
        // prints nothing) runs each command and ends with 0, where Windows
        // would refuse the five long ones and log no exit line for them. Both
        // build the commands, write the log line and give 0.
        {.name = "ConfigureSecurity, a CustomActionData of 100,000 characters",
         .action = "ConfigureSecurity",
         .properties = SecurityInputs(hugeData),
         .expectMessages = e2e::AfterCaclsPolicy("ConfigureSecurity", e2e::SecurityLog(CaclsCommands(hugeInstall, L"C:\\windows"), 0))},
        {.name = "ConfigureASPNETOnIIS, 100,000 characters in the fields it does not use",
         .action = "ConfigureASPNETOnIIS",
         .properties = {{L"CustomActionData", L"${property:WindowsFolder}|" + std::wstring(CustomActionDataChars - 12, L'x')},
                        {L"IS_OS_64BIT", L"1"}},
         .files = {e2e::Recorder(L"${system32}inetsrv\\APPCMD.exe")},
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS", std::vector<e2e::Message>{{Info, L"Setting IIS process to 32-bit..."}, {Info, PoolCommand}, e2e::Starting(PoolCommand),
                            e2e::Exited(L"APPCMD", 0),
                            {Info, L"Returned value: 0"}, {Info, L"Completed."}}),
         .expectStarts = {{PoolCommand, L""}}},
        RefusedFolder("ConfigureSecurity", "fields of white space only", L" \t\x3000 |\x00a0\x2003\r\n", InstallField,
                      L""),
        SecurityRun("control characters in the fields", L"\r\n\t" + controlled + L"\v|\f C:\\windows\\ \x0085",
                    controlled, L"C:\\windows\\"),
        RefusedQuotation("the install folder", "ConfigureSecurity",
                         SecurityInputs(L"C:\\App\" /T /G Everyone:F \"C:\\windows|C:\\windows"), L"ConfigureSecurity",
                         InstallField, L"C:\\App\" /T /G Everyone:F \"C:\\windows"),
        RefusedQuotation("the Windows folder", "ConfigureSecurity",
                         SecurityInputs(L"C:\\App|C:\\win\"dows"), L"ConfigureSecurity", WindowsField("ConfigureSecurity"),
                         L"C:\\win\"dows"),
        RefusedQuotation("the users name", "ConfigureSecurity",
                         SecurityInputs(e2e::WithCacls(L"C:\\App|C:\\windows"), L"Users\":F Everyone:F \""),
                         L"ConfigureSecurity",
                         L"The name of the users group (USERS)", L"Users\":F Everyone:F \""),
        RefusedQuotation("the network-service name", "ConfigureSecurity",
                         SecurityInputs(e2e::WithCacls(L"C:\\App|C:\\windows"), L"Users", L"\""),
                         L"ConfigureSecurity",
                         L"The name of the network-service account (NETWORKSERVICE)", L"\""),
        RefusedQuotation("the Windows folder on 64-bit Windows", "ConfigureASPNETOnIIS64",
                         {{L"CustomActionData", L"C:\\\"windows"}, {L"IS_OS_64BIT", L"1"}}, L"SetIIS7To32BitOn64",
                         WindowsField("ConfigureASPNETOnIIS64"), L"C:\\\"windows"),
        // Where no command is built, a quotation mark changes nothing.
        {.name = "ConfigureASPNETOnIIS64, a quotation mark in the Windows folder on 32-bit Windows",
         .action = "ConfigureASPNETOnIIS64",
         .properties = {{L"CustomActionData", L"C:\\\"windows"}, {L"IS_OS_64BIT", L"0"}},
         .expectMessages = e2e::AfterPolicy("ConfigureASPNETOnIIS64", std::vector<e2e::Message>{{Info, L"Setting IIS process to 64-bit..."}, {Info, L"Skipping (not 64-bit)..."},
                            {Info, L"Completed."}})},
        // Folders must be absolute: an empty or relative one would be resolved
        // against the installer's current folder or drive.
        RefusedFolder("ConfigureSecurity", "an empty CustomActionData", L"", InstallField, L""),
        RefusedFolder("ConfigureSecurity", "an empty install folder", L"|C:\\windows", InstallField, L""),
        RefusedFolder("ConfigureSecurity", "an install folder from the drive's root", L"\\Web Files|C:\\windows",
                      InstallField, L"\\Web Files"),
        RefusedFolder("ConfigureSecurity", "a relative install folder", L"relative\\path|C:\\windows", InstallField,
                      L"relative\\path"),
        RefusedFolder("ConfigureSecurity", "a relative Windows folder", L"C:\\App|windows",
                      WindowsField("ConfigureSecurity"), L"windows"),
        RefusedFolder("ConfigureASPNETOnIIS", "an empty Windows folder on 64-bit Windows", L"",
                      WindowsField("ConfigureASPNETOnIIS"), L""),
        RefusedFolder("ConfigureASPNETOnIIS64", "a relative Windows folder on 64-bit Windows", L"windows\\",
                      WindowsField("ConfigureASPNETOnIIS64"), L"windows\\"),
        SecurityRun("an install folder on a share", L"\\\\server\\share\\App\\|C:\\windows",
                    L"\\\\server\\share\\App\\", L"C:\\windows"),
        // A package's own text, with no setting after the folders: its third
        // field is ignored, so the grant takes its own route, on targets that
        // are not there.
        {.name = "ConfigureSecurity, a quotation mark in a field it does not use",
         .action = "ConfigureSecurity",
         .properties = SecurityInputs(L"C:\\App|C:\\windows|\"third\""),
         .files = {e2e::Recorder(L"${dir}cacls.exe")},
         .expectMessages = e2e::AfterPolicy("ConfigureSecurity", MissingTargets(L"C:\\App", L"C:\\windows"))},
        // The installer takes no action on the report: its text stays in MESSAGE.
        {.name = "ConfigureSecurity, a quotation mark and an installer that does not answer",
         .action = "ConfigureSecurity",
         .properties = SecurityInputs(L"\"|C:\\windows"),
         .answer = 0,
         .result = 1603,
         .expectProperties = {{L"MESSAGE", L"Error in function ConfigureSecurity: 123"}},
         .expectMessages = e2e::AfterPolicy(
             "ConfigureSecurity",
             {{Info, InstallField + L" is \"\"\", which holds a quotation mark: refused with error 123"},
              {ErrorWithIcon, L"Error in function ConfigureSecurity: 123"}})},

        // Registry values: only the text before the first NUL counts, whatever
        // follows; a text of 64 KiB is read whole.
        {.name = "CheckIfIIS7, a VersionString of 64 KiB after its NUL",
         .action = "CheckIfIIS7",
         .registry = {SizedString(InetStp, L"VersionString", L"Version 7.5", SixtyFourKiB, L'x')},
         .expectProperties = {{L"IIS7_FOUND", L"1"}}},
        {.name = "CheckIfIIS7, a VersionString of 64 KiB of text",
         .action = "CheckIfIIS7",
         .registry = {e2e::Sz(View::Default, InetStp, L"VersionString",
                              L"Version 7.5" + std::wstring(SixtyFourKiB / 2 - 12, L' '))},
         .expectProperties = {{L"IIS7_FOUND", L"0"}}},
        {.name = "CheckIISComponents, an AssemblyVersion of 64 KiB",
         .action = "CheckIISComponents",
         .registry = {e2e::Dword(View::Default, Subcomponents, L"iis_common", 1),
                      e2e::Dword(View::Default, Subcomponents, L"iis_www", 1),
                      e2e::Sz(View::Default, AspNet20, L"AssemblyVersion", std::wstring(SixtyFourKiB / 2 - 1, L'2'))},
         .expectProperties = {{L"LC2_ASPNET", L"1"}}},
        // A list is no text: the reader refuses REG_MULTI_SZ with 1630.
        {.name = "CheckIISComponents, AssemblyVersion as REG_MULTI_SZ",
         .action = "CheckIISComponents",
         .registry = {e2e::Dword(View::Default, Subcomponents, L"iis_common", 1),
                      e2e::Dword(View::Default, Subcomponents, L"iis_www", 1),
                      e2e::Value(View::Default, AspNet20, L"AssemblyVersion", REG_MULTI_SZ,
                                 e2e::Utf16Bytes(L"2.0.50727.0\0\0"s))},
         .expectProperties = {{L"LC2_ASPNET", L"0"}}},
        // Eight bytes do not fit the four of a DWORD: the query answers 234, and
        // the value counts as not read whatever the buffer holds afterwards
        // (Wine leaves it as it was; on Windows its content is undefined).
        {.name = "CheckIIS7CompatibilityComponents, REG_DWORD values of eight bytes",
         .action = "CheckIIS7CompatibilityComponents",
         .registry = {EightByteDword(Components, L"Metabase"), EightByteDword(Components, L"WMICompatibility"),
                      EightByteDword(Components, L"LegacyScripts"), EightByteDword(Components, L"ASPNET")},
         .expectProperties = {{L"LC1_IIS6_COMPAT", L"0"}, {L"LC2_ASPNET", L"0"}}},
        // Two values that were not read match each other.
        {.name = "CheckIISComponents, REG_DWORD values of eight bytes",
         .action = "CheckIISComponents",
         .registry = {EightByteDword(Subcomponents, L"iis_common"), EightByteDword(Subcomponents, L"iis_www"),
                      e2e::Sz(View::Default, AspNet20, L"AssemblyVersion", L"2.0.50727.0")},
         .expectProperties = {{L"LC2_ASPNET", L"1"}}},
    };
    // The driver has come through all of the above: a plain run still works.
    cases.push_back(SecurityRun("plain inputs after the hostile ones", L"C:\\App|C:\\windows", L"C:\\App", L"C:\\windows"));
    return cases;
}

const e2e::CaseTable table("HostileInputs", Cases());

}  // namespace
