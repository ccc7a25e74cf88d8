// RunAction: runs one action of BrennowickInstallCA.dll in a real installer
// session and prints what it did, or with --dry-run what it would do.
//
//   RunAction [--dll PATH] [--package PKG.msi] [--dry-run] [--deferred] [--answer N] ACTION [NAME=VALUE]...
//
// Standard output gets one line per event, in order (info:, warning:, error:,
// run: or would run:, set:) and last "result: N"; the exit code is the
// action's result. Wrong use prints one line on standard error and exits 2
// before any action is called.
#include "Observer.h"
#include "Output.h"
#include "Resources.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runaction {
namespace {

constexpr int WrongUse = 2;

// The library's exports, as its module definition lists them.
constexpr std::array<const wchar_t*, 9> Actions = {
    L"InitializeProperties", L"FindIIS",           L"CheckIfIIS7",
    L"CheckIISComponents",   L"CheckIIS7CompatibilityComponents",
    L"ConfigureSecurity",    L"ConfigureASPNETOnIIS", L"ConfigureASPNETOnIIS64",
    L"StartRequiredServices",
};

const wchar_t* const Usage =
    L"usage: RunAction [--dll PATH] [--package PKG.msi] [--dry-run] [--deferred] [--answer N] ACTION [NAME=VALUE]...";

struct Options {
    std::wstring dll;
    std::wstring package;
    bool dryRun = false;
    bool deferred = false;
    int answer = 1;
    std::wstring action;
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    bool help = false;
};

// Wrong use: the one line on standard error, thrown up to wmain.
struct Refusal {
    std::wstring line;
};

[[noreturn]] void Refuse(const std::wstring& line) { throw Refusal{L"RunAction: " + line}; }

void PrintHelp() {
    for (const wchar_t* line : {
             Usage,
             L"",
             L"Runs one action of BrennowickInstallCA.dll in an installer session and prints, one line each, in order:",
             L"  info: TEXT, warning: TEXT, error: TEXT   each message of the action, as the installer formats it",
             L"  run: COMMAND LINE                        each program the action starts",
             L"  would run: COMMAND LINE                  the same with --dry-run, which starts nothing",
             L"  set: NAME = VALUE                        each property the action sets",
             L"  result: N                                last: the action's result, also the exit code",
             L"",
             L"  --dll PATH         the library (default: BrennowickInstallCA.dll beside RunAction.exe)",
             L"  --package PKG.msi  open the session on this package (default: RunAction's own, empty one)",
             L"  --dry-run          start no program: each start counts as a program that ran and ended with 0",
             L"  --deferred         as a deferred action sees it: only CustomActionData, ProductCode and UserSID",
             L"                     read, property writes have no effect, MsiGetMode(SCHEDULED) is true",
             L"  --answer N         the user interface's answer to every message (default 1, OK; 0: none)",
             L"  NAME=VALUE         sets property NAME before the call (CustomActionData=... included)",
             L"",
             L"Control characters in a text are shown as <U+000A> and the like. Wrong use exits with 2.",
             L"Actions:",
         }) {
        PrintLine(line);
    }
    for (const wchar_t* action : Actions) PrintLine(std::wstring(L"  ") + action);
}

bool IsAction(const std::wstring& name) {
    for (const wchar_t* action : Actions) {
        if (name == action) return true;
    }
    return false;
}

int WholeNumber(const std::wstring& text) {
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0' || errno != 0 || value < INT_MIN || value > INT_MAX) {
        Refuse(L"--answer takes a whole number (1: OK, 0: no answer, -1: error), not '" + text +
               L"'; write for example --answer 0");
    }
    return static_cast<int>(value);
}

Options Parse(int count, wchar_t** arguments) {
    Options options;
    int i = 1;
    auto valueOf = [&](const std::wstring& option, const wchar_t* form) {
        if (i + 1 >= count) Refuse(option + L" needs a value: " + form);
        return std::wstring(arguments[++i]);
    };
    for (; i < count; ++i) {
        const std::wstring argument = arguments[i];
        if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            options.help = true;
            return options;
        } else if (argument == L"--dll") {
            options.dll = valueOf(argument, L"--dll PATH");
        } else if (argument == L"--package") {
            options.package = valueOf(argument, L"--package PKG.msi");
        } else if (argument == L"--dry-run") {
            options.dryRun = true;
        } else if (argument == L"--deferred") {
            options.deferred = true;
        } else if (argument == L"--answer") {
            options.answer = WholeNumber(valueOf(argument, L"--answer N"));
        } else if (argument.starts_with(L"--")) {
            Refuse(L"unknown option '" + argument + L"'; RunAction --help lists the options");
        } else {
            break;
        }
    }
    if (i >= count) Refuse(L"no action named; " + std::wstring(Usage + 7) + L" (RunAction --help lists the actions)");
    options.action = arguments[i++];
    if (!IsAction(options.action)) {
        Refuse(L"'" + options.action + L"' is not an action of the library; RunAction --help lists the nine");
    }
    for (; i < count; ++i) {
        const std::wstring argument = arguments[i];
        const std::size_t equals = argument.find(L'=');
        if (argument.starts_with(L"--") && equals == std::wstring::npos) {
            Refuse(L"'" + argument + L"' after the action; options go before it: " + std::wstring(Usage + 7));
        }
        if (equals == std::wstring::npos) {
            Refuse(L"'" + argument + L"' is not NAME=VALUE; write " + argument +
                   L"=VALUE to set that property (NAME= for an empty value)");
        }
        if (equals == 0) Refuse(L"'" + argument + L"' names no property; write NAME=VALUE");
        options.properties.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
    }
    return options;
}

std::wstring ProgramFolder() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

HMODULE LoadLibrary(const std::wstring& path) {
    const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module != nullptr) return module;
    const DWORD error = GetLastError();
    std::wstring reason = L"cannot load '" + path + L"' (error " + std::to_wstring(error) + L")";
    if (error == ERROR_BAD_EXE_FORMAT) {
#ifdef _WIN64
        reason += L", a DLL of another build: this RunAction is the x64 one";
#else
        reason += L", a DLL of another build: this RunAction is the x86 one";
#endif
    }
    Refuse(reason + L"; give the library of RunAction's build with --dll PATH");
}

// RunAction's own package, written to a file of its own in the temporary
// folder for the session's lifetime.
class OwnPackage {
public:
    OwnPackage() {
        const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(RUNACTION_PACKAGE), MAKEINTRESOURCEW(10));
        const HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (bytes == nullptr) Refuse(L"this RunAction.exe carries no package; give one with --package PKG.msi");
        const DWORD size = SizeofResource(nullptr, found);

        wchar_t folder[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        if (length == 0 || length > MAX_PATH) Refuse(L"no temporary folder; set TEMP, or give a package with --package PKG.msi");
        const std::wstring stem = std::wstring(folder, length) + L"RunAction-" + std::to_wstring(GetCurrentProcessId());
        for (unsigned attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::wstring candidate = stem + L"-" + std::to_wstring(attempt) + L".msi";
            const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (GetLastError() == ERROR_FILE_EXISTS) continue;
                Refuse(L"cannot write its package to '" + candidate + L"' (error " + std::to_wstring(GetLastError()) +
                       L"); free the temporary folder, or give a package with --package PKG.msi");
            }
            DWORD written = 0;
            const bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
            CloseHandle(file);
            path_ = candidate;
            if (!ok) {
                Remove();
                Refuse(L"cannot write its package to '" + candidate +
                       L"'; free the temporary folder, or give a package with --package PKG.msi");
            }
        }
        if (path_.empty()) Refuse(L"cannot name its package in '" + std::wstring(folder, length) + L"'; empty that folder of RunAction-*.msi");
    }
    ~OwnPackage() { Remove(); }
    OwnPackage(const OwnPackage&) = delete;
    OwnPackage& operator=(const OwnPackage&) = delete;

    const std::wstring& Path() const { return path_; }

private:
    void Remove() {
        if (!path_.empty()) DeleteFileW(path_.c_str());
        path_.clear();
    }
    std::wstring path_;
};

class Session {
public:
    explicit Session(const std::wstring& package) {
        const UINT opened = MsiOpenPackageW(package.c_str(), &handle_);
        if (opened != ERROR_SUCCESS) {
            handle_ = 0;
            Refuse(L"cannot open the package '" + package + L"' (error " + std::to_wstring(opened) +
                   L"); give a Windows Installer package with --package PKG.msi");
        }
    }
    ~Session() {
        if (handle_ != 0) MsiCloseHandle(handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    MSIHANDLE Handle() const { return handle_; }

private:
    MSIHANDLE handle_ = 0;
};

using CustomAction = UINT(WINAPI*)(MSIHANDLE);

UINT Run(const Options& options) {
    const std::wstring dll = FullPath(options.dll.empty() ? ProgramFolder() + L"BrennowickInstallCA.dll" : options.dll);
    const HMODULE library = LoadLibrary(dll);
    const std::string exportName(options.action.begin(), options.action.end());  // the names are ASCII
    const auto action = reinterpret_cast<CustomAction>(
        reinterpret_cast<void*>(GetProcAddress(library, exportName.c_str())));
    if (action == nullptr) {
        Refuse(L"'" + dll + L"' has no export " + options.action +
               L"; give BrennowickInstallCA.dll of RunAction's build with --dll PATH");
    }

    ListenToMessages();
    std::unique_ptr<OwnPackage> own;
    if (options.package.empty()) own = std::make_unique<OwnPackage>();
    const Session session(options.package.empty() ? own->Path() : FullPath(options.package));
    for (const auto& [name, value] : options.properties) {
        const UINT set = MsiSetPropertyW(session.Handle(), name.c_str(), value.c_str());
        if (set != ERROR_SUCCESS) {
            Refuse(L"cannot set property '" + name + L"' (error " + std::to_wstring(set) +
                   L"); write NAME=VALUE with a property name");
        }
    }
    if (!Observe(library, Observation{session.Handle(), options.dryRun, options.deferred, options.answer})) {
        Refuse(L"cannot redirect the imports of '" + dll + L"'; is it BrennowickInstallCA.dll? give it with --dll PATH");
    }

    const UINT result = action(session.Handle());
    PrintLine(L"result: " + std::to_wstring(result));
    return result;
}

}  // namespace
}  // namespace runaction

int wmain(int count, wchar_t** arguments) {
    using namespace runaction;
    try {
        const Options options = Parse(count, arguments);
        if (options.help) {
            PrintHelp();
            return 0;
        }
        return static_cast<int>(Run(options));
    } catch (const Refusal& refusal) {
        PrintError(refusal.line);
        return WrongUse;
    }
}
