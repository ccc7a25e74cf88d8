// RunAction: runs one action of BrennowickInstallCA.dll in a real installer
// session and prints what it did, or with --dry-run what it would do.
//
//   RunAction [--dll PATH] [--package PKG.msi] [--dry-run] [--deferred | --immediate] [--answer N] ACTION [NAME=VALUE]...
//
// Standard output gets the mode the action runs in, then one line per event,
// in order (info:, warning:, error:, run: or would run: with its program:,
// set:) and last "result: N"; the exit code is the action's result. Wrong use,
// a real run without elevation, a library file whose import tables cannot be
// read and a dry run that could start programs unseen print one line on
// standard error and exit 2 before any action is called.
#include "ActionTable.h"
#include "DllSearch.h"
#include "Elevation.h"
#include "Installer.h"
#include "InstallerUi.h"
#include "LibraryFile.h"
#include "Observer.h"
#include "Output.h"
#include "PackagePreview.h"
#include "ProgramSearch.h"
#include "Resources.h"

#include <windows.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace runaction {
namespace {

constexpr int WrongUse = 2;

const wchar_t* const Usage = L"usage: RunAction [--dll PATH] [--package PKG.msi] [--dry-run] [--deferred | --immediate] "
                             L"[--answer N] ACTION [NAME=VALUE]...";

struct Options {
    std::wstring dll;
    std::wstring package;
    bool dryRun = false;
    bool deferred = false;
    bool immediate = false;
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
             L"  mode: KIND, WHY                          first: how the action runs (deferred, rollback, commit,",
             L"                                           immediate) and why (see --deferred)",
             L"  info: TEXT, warning: TEXT, error: TEXT   each message of the action, as the installer formats it",
             L"  run: COMMAND LINE                        each program the action starts",
             L"  would run: COMMAND LINE                  the same with --dry-run, which starts nothing",
             L"  program: PATH                            after each: the program that runs, found as the",
             L"                                           installer finds it (never beside RunAction.exe)",
             L"  package: TEXT                            with --package, before the action: what the package's own",
             L"                                           actions set before it (below)",
             L"  set: NAME = VALUE                        each property the action sets",
             L"  would write: PATH, would move: A to B,   with --dry-run: each file the action would change, and",
             L"  would delete: PATH, would set the        each access list it would set",
             L"  access list of: PATH",
             L"  refused: TEXT                            with --dry-run: a look-up of a function that could change",
             L"                                           the machine unseen, which fails",
             L"  write: PATH, move: A to B,               without --dry-run: each file the action changes, and each",
             L"  delete: PATH, set the access list of:    access list it sets",
             L"  PATH",
             L"  removed: PATH, kept: PATH                without --dry-run, after the action: the word of a service",
             L"                                           start it wrote, which only an installation's rollback reads,",
             L"                                           removed (or, there before the run, kept: named with how to",
             L"                                           remove it)",
             L"  unobserved: TEXT                         without --dry-run: what RunAction cannot see",
             L"  result: N                                last: the action's result, also the exit code",
             L"",
             L"  --dll PATH         the library (default: BrennowickInstallCA.dll beside RunAction.exe)",
             L"  --package PKG.msi  open the session on this package (default: RunAction's own, empty one) and",
             L"                     evaluate its InstallExecuteSequence up to the action, each row with its",
             L"                     condition, as the engine evaluates it: the standard actions AppSearch,",
             L"                     CostInitialize, FileCost and CostFinalize run (they read the machine and resolve",
             L"                     the folders); each property-setting action (type 51, the include's",
             L"                     CustomActionData setters among them) sets its value, formatted by the engine. An",
             L"                     action of the script then gets the CustomActionData that its row's property",
             L"                     holds, unless CustomActionData=... is given. Not evaluated: the other custom",
             L"                     actions (the library's detection actions among them: give what they set as",
             L"                     NAME=VALUE), folder-setting actions (type 35), the other standard actions (launch",
             L"                     conditions among them) and the user interface sequence. NAME=VALUE is set first,",
             L"                     as on msiexec's command line, so a property-setting action can override it",
             L"  --dry-run          change nothing: each start of a program that exists counts as one that ran",
             L"                     and ended with 0 (its exit-code line says \"(not run: dry run)\", and the",
             L"                     library judges no such run: \"not judged: dry run\"); a file opened to be",
             L"                     written is the null device, and no file is moved or deleted and no access list",
             L"                     set; each is printed instead. Refused (exit 2, nothing loaded) when the",
             L"                     library's file imports another way to start a program, change a service, write,",
             L"                     move or delete a file or set an access list, or has delay-loaded imports.",
             L"                     Without --dry-run RunAction needs an elevated administrator",
             L"  --deferred         as a deferred action sees it: only CustomActionData, ProductCode and UserSID",
             L"                     read, property writes have no effect, MsiGetMode(SCHEDULED) is true; the",
             L"                     default for the actions the package runs in its installation script (below):",
             L"                     RestoreMachineState runs as the rollback action (MsiGetMode(ROLLBACK) true",
             L"                     too), ForgetMachineState as the commit action (COMMIT true, no ProductCode)",
             L"  --immediate        as an immediate action sees it: every property read and written (the default",
             L"                     for the other actions)",
             L"  --answer N         the user interface's answer to every message (default 1, OK; 0: none)",
             L"  NAME=VALUE         sets property NAME before the call (CustomActionData=... included)",
             L"",
             L"Control characters in a text are shown as <U+000A> and the like. Wrong use exits with 2.",
             L"Actions (in brackets: how the package runs it, and so RunAction by default), each with what it reads",
             L"(a deferred, rollback or commit action reads only CustomActionData, ProductCode and UserSID: the",
             L"include passes the rest as fields, separated by \"|\", in this order):",
         }) {
        PrintLine(line);
    }
    for (const ActionInfo& action : ActionTable) {
        PrintLine(std::wstring(L"  ") + action.name + L" (" + action.kind + L")");
        PrintLine(std::wstring(L"      reads ") + action.reads);
    }
}

bool IsAction(const std::wstring& name) { return ActionNamed(name) != nullptr; }

bool InScript(const std::wstring& name) {
    const ActionInfo* action = ActionNamed(name);
    return action != nullptr && RunsInScript(*action);
}

// Deferred when the package runs the action in its script or --deferred
// asks, unless --immediate asks otherwise.
bool RunsDeferred(const Options& options) {
    return options.deferred || (InScript(options.action) && !options.immediate);
}

// The further mode of a script run: the rollback or commit action's own.
int ScriptMode(const Options& options) {
    return InScript(options.action) && RunsDeferred(options) ? ActionNamed(options.action)->mode : -1;
}

std::wstring ModeLine(const Options& options) {
    const std::wstring kind = ActionNamed(options.action)->kind;
    if (RunsDeferred(options)) {
        return InScript(options.action) ? L"mode: " + kind + L", as the package runs " + options.action
                                        : L"mode: deferred (--deferred; the package runs " + options.action + L" immediate)";
    }
    return InScript(options.action) ? L"mode: immediate (--immediate; the package runs " + options.action + L" " + kind + L")"
                                    : L"mode: immediate, as the package runs " + options.action;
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
        } else if (argument == L"--immediate") {
            options.immediate = true;
        } else if (argument == L"--answer") {
            options.answer = WholeNumber(valueOf(argument, L"--answer N"));
        } else if (argument.starts_with(L"--")) {
            Refuse(L"unknown option '" + argument + L"'; RunAction --help lists the options");
        } else {
            break;
        }
    }
    if (options.deferred && options.immediate) Refuse(L"--deferred and --immediate exclude each other; give one");
    if (i >= count) Refuse(L"no action named; " + std::wstring(Usage + 7) + L" (RunAction --help lists the actions)");
    options.action = arguments[i++];
    if (!IsAction(options.action)) {
        Refuse(L"'" + options.action + L"' is not an action of the library; RunAction --help lists them");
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

// The library by its full path; what it imports from the system folder
// (msi.dll is loaded from there already; DllSearch.h).
HMODULE LoadLibrary(const std::wstring& path) {
    const HMODULE module = LoadByFullPath(path);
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
    Session(const Installer& installer, const std::wstring& package) : installer_(installer) {
        const UINT opened = installer_.OpenPackageW(package.c_str(), &handle_);
        if (opened != ERROR_SUCCESS) {
            handle_ = 0;
            Refuse(L"cannot open the package '" + package + L"' (error " + std::to_wstring(opened) +
                   L"); give a Windows Installer package with --package PKG.msi");
        }
    }
    ~Session() {
        if (handle_ != 0) installer_.CloseHandle(handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    MSIHANDLE Handle() const { return handle_; }

private:
    const Installer& installer_;
    MSIHANDLE handle_ = 0;
};

using CustomAction = UINT(WINAPI*)(MSIHANDLE);

const Installer& LoadedInstaller() {
    static Installer installer;
    std::wstring failure;
    if (!LoadInstaller(installer, failure)) Refuse(failure + L"; RunAction needs the Windows Installer of the system");
    return installer;
}

// A name from the library's file, byte by byte: any byte shows, none is lost.
std::wstring Wide(const std::string& bytes) {
    std::wstring text;
    for (const char c : bytes) text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return text;
}

std::wstring Listed(const std::vector<std::string>& items) {
    std::wstring text;
    for (const std::string& item : items) text += (text.empty() ? L"" : L", ") + Wide(item);
    return text;
}

// What the library's file says before it is loaded: a file whose import
// tables cannot be read is refused; so is a dry run of a library that could
// change the machine unseen. Empty: go on; otherwise what a
// real run could not see.
std::wstring Screen(const std::wstring& dll, const LibraryScreening& screening, bool dryRun) {
    if (screening.openError != ERROR_SUCCESS) {
        // A real run lets the loader say why it cannot load the file.
        if (!dryRun) return {};
        Refuse(L"cannot read '" + dll + L"' (error " + std::to_wstring(screening.openError) +
               L"); give BrennowickInstallCA.dll of RunAction's build with --dll PATH");
    }
    if (!screening.malformed.empty()) {
        Refuse(L"'" + dll + L"' is malformed: " + Wide(screening.malformed) +
               L"; nothing was loaded. Give BrennowickInstallCA.dll of RunAction's build with --dll PATH");
    }
    if (screening.unseen.empty()) return {};
    const std::wstring unseen = L"its imports could change the machine unseen: " +
                                Listed(screening.unseen);
    if (dryRun) {
        Refuse(L"no dry run of '" + dll + L"': " + unseen +
               L"; RunAction redirects only CreateProcessW, CreateFileW, MoveFileExW, DeleteFileW, "
               L"SetNamedSecurityInfoW, SetSecurityInfo, SetKernelObjectSecurity and NtOpenFile, so nothing was loaded and no action was called");
    }
    return unseen;
}

bool GivesCustomActionData(const Options& options) {
    for (const auto& property : options.properties) {
        if (property.first == L"CustomActionData") return true;
    }
    return false;
}

// The package's own actions up to the previewed one, and for an action of
// the script the CustomActionData its row's property holds, as the
// installation hands it over.
void PreparePackage(const Installer& installer, MSIHANDLE session, const Options& options) {
    const std::wstring row = EvaluatePackageUpTo(installer, session, options.action);
    if (row.empty() || !RunsDeferred(options)) return;
    const std::wstring data = installer_ui::Fetched(
        [&](wchar_t* text, DWORD* length) { return installer.GetPropertyW(session, row.c_str(), text, length); });
    if (GivesCustomActionData(options)) {
        PrintLine(L"package: CustomActionData as given on the command line; the package would give \"" + data + L"\"");
        return;
    }
    const UINT set = installer.SetPropertyW(session, L"CustomActionData", data.c_str());
    PrintLine(L"package: CustomActionData = " + data + L" (the property " + row + L", as the installation hands it to " +
              options.action + L")" + (set == ERROR_SUCCESS ? L"" : L" (refused: error " + std::to_wstring(set) + L")"));
}

UINT Run(const Options& options) {
    // The token first, then its error: one value.
    const std::wstring refusal = RunRefusal(options.dryRun, ProcessElevation());
    if (!refusal.empty()) Refuse(refusal);

    const std::wstring dll = FullPath(options.dll.empty() ? ProgramFolder() + L"BrennowickInstallCA.dll" : options.dll);
    LibraryFile file(dll);
    const std::wstring unseen = Screen(dll, file.Screening(), options.dryRun);
    // Before the library: its import of msi.dll then finds this one, loaded
    // from the system folder, instead of looking beside the library.
    const Installer& installer = LoadedInstaller();
    const HMODULE library = LoadLibrary(dll);
    file.Release();
    const std::string exportName(options.action.begin(), options.action.end());  // the names are ASCII
    const auto action = reinterpret_cast<CustomAction>(
        reinterpret_cast<void*>(GetProcAddress(library, exportName.c_str())));
    if (action == nullptr) {
        Refuse(L"'" + dll + L"' has no export " + options.action +
               L"; give BrennowickInstallCA.dll of RunAction's build with --dll PATH");
    }

    // A dry run promises that nothing changes: every function the library
    // could change the machine through must be RunAction's own.
    const Coverage coverage = Observe(library, installer);
    if (options.dryRun && !coverage.unredirected.empty()) {
        Refuse(L"no dry run of '" + dll + L"': " + Describe(coverage) +
               L"; it could change the machine for real, so no action was called");
    }

    ListenToMessages(installer);
    std::unique_ptr<OwnPackage> own;
    if (options.package.empty()) own = std::make_unique<OwnPackage>();
    const Session session(installer, options.package.empty() ? own->Path() : FullPath(options.package));
    for (const auto& [name, value] : options.properties) {
        const UINT set = installer.SetPropertyW(session.Handle(), name.c_str(), value.c_str());
        if (set != ERROR_SUCCESS) {
            Refuse(L"cannot set property '" + name + L"' (error " + std::to_wstring(set) +
                   L"); write NAME=VALUE with a property name");
        }
    }
    Watch(Observation{&installer, session.Handle(), options.dryRun, RunsDeferred(options), ScriptMode(options),
                      options.answer});

    PrintLine(ModeLine(options));
    if (!unseen.empty()) PrintLine(L"unobserved: " + unseen);
    if (!coverage.unredirected.empty()) PrintLine(L"unobserved: " + Describe(coverage));
    if (!options.package.empty()) PreparePackage(installer, session.Handle(), options);
    const UINT result = action(session.Handle());
    if (!options.dryRun) RemoveWordOfStart();
    PrintLine(L"result: " + std::to_wstring(result));
    return result;
}

}  // namespace
}  // namespace runaction

int wmain(int count, wchar_t** arguments) {
    using namespace runaction;
    // Every library loaded from here on, msi.dll and the action's library's
    // own imports included, comes from the system folder where Windows can
    // restrict the search (DllSearch.h).
    RestrictDllSearch();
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
    } catch (const std::bad_alloc&) {
        PrintError(L"RunAction: out of memory");
        return WrongUse;
    }
}
