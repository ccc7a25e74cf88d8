// Overhead of the library under a real installer engine: each action against a
// baseline written directly against Win32 that makes the same platform calls
// with the same inputs and sets the same properties, with no frame around them.
//
//   ActionOverhead.exe <package.msi> <BrennowickInstallCA.dll> <MinimalAction.dll>
//
// Prints, per action, the median time per call of both over alternating rounds,
// their ratio and its goal, as the rows of a Markdown table (the one in
// docs/performance.md). Run by scripts/benchmark.sh under Wine.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
// GetProcessMemoryInfo as kernel32's K32GetProcessMemoryInfo.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Action = UINT(WINAPI*)(MSIHANDLE);

const wchar_t* const InetStp = L"SOFTWARE\\Microsoft\\InetStp";
const wchar_t* const Components = L"SOFTWARE\\Microsoft\\InetStp\\Components";
const wchar_t* const Subcomponents = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\OC Manager\\Subcomponents";
const wchar_t* const AspNet20 = L"SOFTWARE\\Microsoft\\ASP.NET\\2.0.50727.0";

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- the baselines: the same platform calls, written out by hand ---

std::wstring Property(MSIHANDLE session, const wchar_t* name) {
    wchar_t none[1] = {0};
    DWORD length = 0;
    std::wstring value;
    if (MsiGetPropertyW(session, name, none, &length) == ERROR_MORE_DATA) {
        value.resize(length + 1);
        length += 1;
        MsiGetPropertyW(session, name, value.data(), &length);
        value.resize(wcslen(value.c_str()));
    }
    return value;
}

LONG RegistryString(const wchar_t* key, const wchar_t* name, std::wstring& out) {
    HKEY opened = nullptr;
    LONG status = RegOpenKeyW(HKEY_LOCAL_MACHINE, key, &opened);
    if (status != 0) return status;
    DWORD type = 0, size = 0;
    status = RegQueryValueExW(opened, name, nullptr, &type, nullptr, &size);
    if (status == 0) {
        out.assign(size / 2 + 1, L'\0');
        status = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
        out.resize(wcslen(out.c_str()));
    }
    RegCloseKey(opened);
    return status;
}

LONG RegistryDword(bool view64, const wchar_t* key, const wchar_t* name, DWORD& value) {
    HKEY opened = nullptr;
    LONG status = view64 ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_64KEY, &opened)
                         : RegOpenKeyW(HKEY_LOCAL_MACHINE, key, &opened);
    if (status != 0) return status;
    DWORD type = 0, size = 4;
    status = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(opened);
    return status;
}

UINT WINAPI BaselineFindIIS(MSIHANDLE session) {
    HKEY key = nullptr;
    const bool found = RegOpenKeyW(HKEY_LOCAL_MACHINE, InetStp, &key) == 0;
    if (found) RegCloseKey(key);
    MsiSetPropertyW(session, L"IIS_FOUND", found ? L"1" : L"0");
    return 0;
}

UINT WINAPI BaselineCheckIfIIS7(MSIHANDLE session) {
    std::wstring version;
    RegistryString(InetStp, L"VersionString", version);
    const bool iis7 = version == L"Version 7.0" || version == L"Version 7.5";
    MsiSetPropertyW(session, L"IIS7_FOUND", iis7 ? L"1" : L"0");
    return 0;
}

UINT WINAPI BaselineCheckIISComponents(MSIHANDLE session) {
    const bool view64 = Property(session, L"IS_OS_64BIT") == L"1";
    DWORD common = 4, www = 4;
    RegistryDword(view64, Subcomponents, L"iis_common", common);
    RegistryDword(view64, Subcomponents, L"iis_www", www);
    std::wstring version;
    const LONG aspNet = RegistryString(AspNet20, L"AssemblyVersion", version);
    MsiSetPropertyW(session, L"LC2_ASPNET", common == www && aspNet == 0 ? L"1" : L"0");
    return 0;
}

UINT WINAPI BaselineCheckIIS7CompatibilityComponents(MSIHANDLE session) {
    const bool view64 = Property(session, L"IS_OS_64BIT") == L"1";
    DWORD metabase = 4, wmi = 4, scripts = 4, aspNet = 4;
    RegistryDword(view64, Components, L"Metabase", metabase);
    RegistryDword(view64, Components, L"WMICompatibility", wmi);
    RegistryDword(view64, Components, L"LegacyScripts", scripts);
    RegistryDword(view64, Components, L"ASPNET", aspNet);
    MsiSetPropertyW(session, L"LC1_IIS6_COMPAT", metabase == 1 && wmi == 1 && scripts == 1 ? L"1" : L"0");
    MsiSetPropertyW(session, L"LC2_ASPNET", aspNet == 1 ? L"1" : L"0");
    return 0;
}

HMODULE libraryForStrings = nullptr;

std::wstring String(UINT id) {
    HRSRC block = FindResourceW(libraryForStrings, MAKEINTRESOURCEW(id / 16 + 1), MAKEINTRESOURCEW(6));
    if (!block) return {};
    const auto* data = static_cast<const WORD*>(LockResource(LoadResource(libraryForStrings, block)));
    const DWORD words = SizeofResource(libraryForStrings, block) / 2;
    DWORD at = 0;
    for (UINT i = 0; i < id % 16 && at < words; ++i) at += data[at] + 1;
    if (at >= words || data[at] == 0) return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(data + at + 1), data[at]);
}

std::wstring Join(std::wstring base, const std::wstring& part) {
    if ((base.empty() || base.back() != L'\\') && (part.empty() || part.front() != L'\\')) base += L'\\';
    return base + part;
}

UINT WINAPI BaselineInitializeProperties(MSIHANDLE session) {
    if (Property(session, L"REMOVE") == L"ALL") return 0;
    MsiSetPropertyW(session, L"INTERNETEXPLORER",
                    Join(Join(Property(session, L"ProgramFilesFolder"), L"Internet Explorer"), L"iexplore.exe").c_str());
    const wchar_t* const tools[4][3] = {{L"REGIIS", L"Framework", L"aspnet_regiis.exe"},
                                        {L"REGIIS64", L"Framework64", L"aspnet_regiis.exe"},
                                        {L"COMPILE_APP", L"Framework", L"aspnet_compiler.exe"},
                                        {L"COMPILE_APP_64", L"Framework64", L"aspnet_compiler.exe"}};
    for (const auto& tool : tools)
        MsiSetPropertyW(session, tool[0],
                        Join(Join(Join(Join(Property(session, L"WindowsFolder"), L"Microsoft.NET"), tool[1]),
                                  L"v4.0.30319"), tool[2]).c_str());
    MsiSetPropertyW(session, L"QVREPOSITORYNAME", String(4000).c_str());
    const std::wstring name = String(4000), folder = String(4001);
    MsiSetPropertyW(session, L"QVREPOSITORYPATH", Join(Join(Property(session, L"WindowsVolume"), folder), name).c_str());
    struct Account { BYTE authority; BYTE count; DWORD first, second; const wchar_t* property; };
    const Account accounts[] = {{3, 1, 0, 0, L"CREATOROWNER"}, {5, 2, 32, 545, L"USERS"},
                                {5, 2, 32, 544, L"ADMINISTRATORS"}, {5, 1, 20, 0, L"NETWORKSERVICE"}};
    wchar_t accountName[260] = {}, domain[260] = {};
    for (const Account& account : accounts) {
        SID_IDENTIFIER_AUTHORITY authority = {{0, 0, 0, 0, 0, account.authority}};
        PSID sid = nullptr;
        if (!AllocateAndInitializeSid(&authority, account.count, account.first, account.second, 0, 0, 0, 0, 0, 0, &sid))
            return 1603;
        DWORD nameChars = 260, domainChars = 260;
        SID_NAME_USE use;
        const BOOL found = LookupAccountSidW(nullptr, sid, accountName, &nameChars, domain, &domainChars, &use);
        FreeSid(sid);
        if (!found) return 1603;
        MsiSetPropertyW(session, account.property, accountName);
    }
    return 0;
}

void Log(MSIHANDLE session, const std::wstring& text) {
    MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, text.c_str());
    MsiProcessMessage(session, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// One output line as the library logs it: OEM bytes decoded, brackets
// escaped for the installer's formatting, cut after 2048 characters.
void LogOutputLine(MSIHANDLE session, const wchar_t* tool, const std::string& bytes) {
    if (bytes.empty()) return;
    std::wstring decoded(bytes.size(), L'\0');
    decoded.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                                decoded.data(), static_cast<int>(decoded.size()))));
    const bool cut = decoded.size() > 2048;
    if (cut) decoded.resize(2048);
    std::wstring text = std::wstring(tool) + L": ";
    for (const wchar_t c : decoded) text += c == L'[' ? L"[\\[]" : c == L']' ? L"[\\]]" : std::wstring(1, c);
    if (cut) text += L" (cut: the line is longer than 2048 characters)";
    Log(session, text);
}

// Starts the command line as the library's runner does, written out by hand:
// standard input the null device, output and error into one pipe, only these
// two handles inherited, no window; reads the pipe while the tool runs, logs
// each line and then the exit code.
void RunCaptured(MSIHANDLE session, std::wstring commandLine, const wchar_t* tool) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inheritable, 64 * 1024);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    HANDLE inherited[2] = {nul, writeEnd};
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    void* redirection = nullptr;
    const BOOL redirectionOff = Wow64DisableWow64FsRedirection(&redirection);
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                        &startup.StartupInfo, &process);
    if (redirectionOff) Wow64RevertWow64FsRedirection(redirection);
    DeleteProcThreadAttributeList(list);
    CloseHandle(writeEnd);
    CloseHandle(nul);
    if (started) {
        std::string line;
        char buffer[16 * 1024];
        for (bool ended = false;;) {
            DWORD available = 0, read = 0;
            if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
            if (available == 0) {
                if (ended) break;
                // What is in the pipe once the tool has ended is the rest: never wait for its end.
                ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
                continue;
            }
            if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) break;
            for (DWORD i = 0; i < read; ++i) {
                if (buffer[i] == '\r' || buffer[i] == '\n') {
                    LogOutputLine(session, tool, line);
                    line.clear();
                } else {
                    line += buffer[i];
                }
            }
        }
        LogOutputLine(session, tool, line);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        Log(session, std::wstring(tool) + L" exited with code " + std::to_wstring(code));
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
}

UINT WINAPI BaselineStartRequiredServices(MSIHANDLE session) {
    const std::wstring service = L"Quorvane Authentication Service 9";
    RunCaptured(session, L"net start \"" + service + L"\"", L"net");
    Log(session, L"Launch " + service + L" was successful");
    return 0;
}

UINT WINAPI BaselineConfigureSecurity(MSIHANDLE session) {
    std::wstring data = Property(session, L"CustomActionData");
    const std::wstring install = data.substr(0, data.find(L'|'));
    const std::wstring windows = data.substr(data.find(L'|') + 1);
    const std::wstring is64 = Property(session, L"IS_OS_64BIT");
    const std::wstring users = Property(session, L"USERS");
    const std::wstring network = Property(session, L"NETWORKSERVICE");
    const std::wstring three = L"\" /E /P \"" + network + L"\":F \"" + users + L"\":F IIS_IUSRS:F";
    const std::wstring two = L"\" /E /P \"" + network + L"\":F IIS_IUSRS:F";
    const std::wstring recursive = L"\" /E /T /P \"" + network + L"\":F \"" + users + L"\":F IIS_IUSRS:F";
    const std::wstring commands[6] = {
        L"cacls \"" + install + two,
        L"cacls \"" + Join(install, L"web.config") + three,
        L"cacls \"" + Join(install, L"Web Files") + recursive,
        L"cacls \"" + Join(Join(install, L"Web Files"), L"Config") + three,
        L"cacls \"" + Join(Join(Join(install, L"Web Files"), L"Config"), L"ServiceConfig.xml") + three,
        L"cacls \"" + Join(Join(Join(Join(windows, L"Microsoft.NET"), is64 == L"1" ? L"Framework64" : L"Framework"),
                                L"v4.0.30319"), L"Temporary ASP.NET Files") + two};
    for (int i = 0; i < 6; ++i) {
        RunCaptured(session, commands[i], L"cacls");
        if (i == 1) Log(session, commands[1]);
    }
    return 0;
}

// --- measurement ---

struct Pair {
    const char* name;  // as the table shows it
    Action library;
    Action baseline;
    int callsPerRound;
    const char* goal;
};

void PrintRow(const char* name, double library, double baseline, const char* goal) {
    std::printf("| %s | %.2f | %.2f | %.3f | %s |\n", name, library * 1e6, baseline * 1e6, library / baseline, goal);
}

void Compare(MSIHANDLE session, const Pair& pair, int rounds) {
    std::vector<double> library, baseline;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            // Alternate which side goes first, so drift hits both alike.
            const bool libraryNow = (side == 0) == (round % 2 == 0);
            const Action action = libraryNow ? pair.library : pair.baseline;
            const double start = Now();
            for (int i = 0; i < pair.callsPerRound; ++i) action(session);
            const double perCall = (Now() - start) / pair.callsPerRound;
            (libraryNow ? library : baseline).push_back(perCall);
        }
    }
    PrintRow(pair.name, Median(library), Median(baseline), pair.goal);
}

void CompareLoad(const wchar_t* library, const wchar_t* minimal, int rounds, int callsPerRound) {
    auto cycle = [](const wchar_t* path, const char* name) {
        HMODULE module = LoadLibraryW(path);
        if (!module) return;
        const auto action = reinterpret_cast<Action>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (action) action(0);
        FreeLibrary(module);
    };
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const double start = Now();
            for (int i = 0; i < callsPerRound; ++i)
                oursNow ? cycle(library, "FindIIS") : cycle(minimal, "EmptyAction");
            (oursNow ? ours : theirs).push_back((Now() - start) / callsPerRound);
        }
    }
    PrintRow("load the DLL, call `FindIIS`, unload; against a minimal DLL of the same toolchain exporting one "
             "empty action",
             Median(ours), Median(theirs), "reported");
}

void SetValue(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size, REGSAM view) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE | view, nullptr, &opened, nullptr) == 0) {
        RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(opened);
    }
}

void PrepareRegistry() {
    const wchar_t version[] = L"Version 7.5";
    const wchar_t assembly[] = L"2.0.0.0";
    const DWORD one = 1;
    for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
        SetValue(InetStp, L"VersionString", REG_SZ, version, sizeof version, view);
        for (const wchar_t* name : {L"Metabase", L"WMICompatibility", L"LegacyScripts", L"ASPNET"})
            SetValue(Components, name, REG_DWORD, &one, sizeof one, view);
        SetValue(Subcomponents, L"iis_common", REG_DWORD, &one, sizeof one, view);
        SetValue(Subcomponents, L"iis_www", REG_DWORD, &one, sizeof one, view);
        SetValue(AspNet20, L"AssemblyVersion", REG_SZ, assembly, sizeof assembly, view);
    }
}

int WINAPI AnswerEverything(LPVOID, UINT, MSIHANDLE) { return 1; }

// The peaks of this process, which loads the DLL as the installer's
// custom-action server does: private bytes and working set, in MiB.
std::string MemoryPeaks() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return "not readable | not readable";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f | %.1f", counters.PeakPagefileUsage / 1048576.0,
                  counters.PeakWorkingSetSize / 1048576.0);
    return text;
}

void SetOutputMegabytes(int megabytes) {
    SetEnvironmentVariableW(L"BENCHMARK_OUTPUT_MB", std::to_wstring(megabytes).c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ActionOverhead <package.msi> <BrennowickInstallCA.dll> <MinimalAction.dll>\n");
        return 2;
    }
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIRecord(AnswerEverything, ~0u, nullptr, nullptr);
    MSIHANDLE session = 0;
    if (const UINT opened = MsiOpenPackageW(argv[1], &session); opened != 0) {
        std::fprintf(stderr, "MsiOpenPackageW failed: %u\n", opened);
        return 1;
    }
    HMODULE library = LoadLibraryW(argv[2]);
    if (!library) {
        std::fprintf(stderr, "cannot load %ls: %lu\n", argv[2], GetLastError());
        return 1;
    }
    libraryForStrings = library;
    auto exported = [&](const char* name) {
        return reinterpret_cast<Action>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    };
    PrepareRegistry();
    MsiSetPropertyW(session, L"IS_OS_64BIT", L"1");
    MsiSetPropertyW(session, L"CustomActionData", L"C:\\Program Files\\Brennowick Bench|C:\\windows\\");

    // Wine's C runtime writes "\r\n" for "\n" in text mode, and a carriage return
    // inside a row breaks the table where it is pasted.
    _setmode(_fileno(stdout), _O_BINARY);
    // The memory first, while the peaks are still those of the set-up: the
    // library's StartRequiredServices with a tool that writes more each time.
    std::vector<std::string> memoryRows;
    const Action startServices = exported("StartRequiredServices");
    for (const int megabytes : {0, 1, 10, 50}) {
        SetOutputMegabytes(megabytes);
        if (megabytes > 0 && startServices) startServices(session);
        memoryRows.push_back("| " + (megabytes == 0 ? std::string("none yet (after the set-up)")
                                                     : std::to_string(megabytes) + " MB") +
                             " | " + MemoryPeaks() + " |");
    }

    std::printf("| Action | Library | Baseline | Ratio | Goal |\n|---|---|---|---|---|\n");
    const Pair pairs[] = {
        {"`FindIIS`", exported("FindIIS"), BaselineFindIIS, 400, "1.10"},
        {"`CheckIfIIS7`", exported("CheckIfIIS7"), BaselineCheckIfIIS7, 400, "1.10"},
        {"`CheckIISComponents`", exported("CheckIISComponents"), BaselineCheckIISComponents, 300, "1.10"},
        {"`CheckIIS7CompatibilityComponents`", exported("CheckIIS7CompatibilityComponents"),
         BaselineCheckIIS7CompatibilityComponents, 300, "1.10"},
        {"`InitializeProperties`", exported("InitializeProperties"), BaselineInitializeProperties, 100, "1.10"},
    };
    for (const Pair& pair : pairs)
        if (pair.library) Compare(session, pair, 9);
    // ConfigureSecurity reads the account names that InitializeProperties published.
    if (const Action configure = exported("ConfigureSecurity"))
        Compare(session, {"`ConfigureSecurity` (six tool starts)", configure, BaselineConfigureSecurity, 3, "1.05"}, 5);
    SetOutputMegabytes(10);
    if (startServices)
        Compare(session, {"`StartRequiredServices`, a tool that writes 10 MB in 100-byte lines", startServices,
                          BaselineStartRequiredServices, 1, "1.10"}, 5);
    FreeLibrary(library);
    CompareLoad(argv[2], argv[3], 9, 50);
    std::printf("\n| Output of the tool | Peak private bytes (MiB) | Peak working set (MiB) |\n|---|---|---|\n");
    for (const std::string& row : memoryRows) std::printf("%s\n", row.c_str());
    MsiCloseHandle(session);
    return 0;
}
