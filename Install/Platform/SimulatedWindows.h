// A simulated Windows for the host tests: installer sessions, the registry
// with its two views, environment, processes, accounts and module resources.
//
// A test makes one `sim::Windows`; while it lives, the platform functions act
// on it. It keeps a journal of every platform call, counts the handles that are
// open, and can make any one call fail the way that function fails on Windows.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using Text = std::u16string;

enum class View { Registry32, Registry64 };

// How the installer runs the action: in the immediate sequence, or from the
// installation script as a deferred, rollback or commit action.
enum class RunMode { Immediate, Deferred, Rollback, Commit };

struct RegistryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
};

struct Message {
    std::uint32_t type = 0;
    Text field0;  // the record's template text, as the library set it
    // The template as the installer formats it for display. Action data
    // shows through the action's ActionText template, "[1]" here: field 1;
    // a progress message shows its fields, blank-separated ("2 0").
    Text shown;
};

struct PropertyWrite {
    Text name;
    Text value;
};

struct ProcessStart {
    std::optional<Text> applicationName;
    Text commandLine;
    bool inheritHandles = false;
    std::uint32_t creationFlags = 0;
    bool environmentGiven = false;
    std::optional<Text> currentDirectory;
    win::StartupInfo startup;
    bool waited = false;
    std::uint32_t waitMilliseconds = 0;  // of the last wait
    // What the new process received, as the simulation saw it at the start:
    // each standard handle and each inherited handle described by its kind
    // ("NUL", "pipe read end", "pipe write end", "none", "process"...).
    std::string stdInput;
    std::string stdOutput;
    std::string stdError;
    bool handleListGiven = false;  // an explicit inherit list took effect
    std::vector<std::string> inheritedHandles;
    bool redirectionDisabled = false;  // the thread's WoW64 file-system redirection was off
};

// What a started tool does: it writes `chunks` to its standard output, one
// write each (a write waits while the pipe is full), then ends with
// `exitCode`. With `childKeepsOutputOpen` a process it started holds the
// output open after it has ended and writes `childChunk` after each read.
// `runsMilliseconds` is simulated time it goes on after its last chunk
// before it ends (NeverEnds: until it is stopped); a tool that is not
// `stoppable` refuses TerminateProcess and its job's end, as a protected
// process does.
struct SimulatedTool {
    std::vector<std::string> chunks;
    std::uint32_t exitCode = 0;
    bool childKeepsOutputOpen = false;
    std::string childChunk;
    std::uint64_t runsMilliseconds = 0;
    bool stoppable = true;
    // Once stopped, the process is gone only after this much simulated time
    // (a process that Windows ends finishes its pending work first): its
    // handle is signalled, and its job counts it no longer, from then on.
    std::uint64_t lingersMilliseconds = 0;
};
inline constexpr std::uint64_t NeverEnds = ~std::uint64_t{0};
inline SimulatedTool Tool(std::vector<std::string> chunks, std::uint32_t exitCode) {
    SimulatedTool tool;
    tool.chunks = std::move(chunks);
    tool.exitCode = exitCode;
    return tool;
}

struct SidValue {
    std::uint8_t authority[6] = {};
    std::uint8_t count = 0;
    std::uint32_t subAuthorities[8] = {};
    bool operator==(const SidValue&) const = default;
    // "S-1-<authority>-<sub>..." with the authority in decimal.
    std::string ToString() const;
};

struct Account {
    Text name;
    Text domain;
    std::uint32_t failWith = 0;  // LookupAccountSidW fails with this when not 0
};

// A file or folder with its access list. The list is kept as SDDL entries
// ("A;OICI;FA;;;SY", without parentheses): explicit ones first, then those
// inherited from the parent folder, which carry "ID" among their flags. A
// protected list inherits nothing.
struct SimulatedFile {
    Text name;  // the last component, in the case it was made with
    bool directory = false;
    bool reparsePoint = false;
    std::string contents;
    bool protectedDacl = false;
    std::vector<Text> aces;
    std::uint32_t failGetSecurityWith = 0;  // GetNamedSecurityInfoW fails with this when not 0
    std::uint32_t failSetSecurityWith = 0;  // SetNamedSecurityInfoW likewise
    // A link (reparsePoint with a target: a junction, or a file's symbolic
    // link): a path lookup goes on at the target unless the open asks for
    // the link itself. Nothing lies below a link's own entry.
    Text linkTarget;
    std::uint64_t fileIndex = 0;  // the object's identity on its volume; a new object gets a new one
    // A second name of a file (a hard link): the key of its first name,
    // which holds the one access list, contents and identity of both; this
    // entry's own are unused. Empty for a first name.
    Text sameFileAs;
    std::uint32_t links = 1;           // names of the file, kept on its first name
    std::uint32_t failOpenWith = 0;    // NtOpenFile fails with this when not 0 (a list that denies SYSTEM)
};

// A service as the service manager knows it.
struct SimulatedService {
    std::uint32_t state = win::ServiceRunning;  // SERVICE_STATUS.dwCurrentState
    std::uint32_t queryFailsWith = 0;           // QueryServiceStatus fails with this when not 0
    Text displayName{};                         // GetServiceKeyNameW finds the key by it
    std::uint32_t waitHint = 0;
    // A service starting (START_PENDING) runs once the library has slept
    // this long in all; none: it stays starting.
    std::optional<std::uint64_t> runningAfterSleeping{};
    // A starting service that reports progress: its check point grows by one
    // each time the library has slept this long (0: it stays where it is).
    std::uint64_t checkPointEvery = 0;
};

struct Call {
    std::string function;
    Text argument;  // the call's main text argument, where it has one
};

class Windows {
public:
    Windows();
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // --- Installer ---
    static constexpr win::MsiHandle Session = 1;
    // Outside the immediate run Windows hides the session's properties: only
    // CustomActionData, ProductCode (not to a commit action) and UserSID can
    // be read, every other reads as the empty text with success, and a
    // property write succeeds without effect. Wine is kinder: its deferred
    // actions read and write every property.
    RunMode runMode = RunMode::Immediate;
    std::map<Text, Text> properties;
    std::map<Text, std::uint32_t> failingPropertyReads;  // name -> error of every read
    // After this many successful reads of a property, its value grows by one
    // character (to provoke a changed length between the two reads).
    std::map<Text, int> growingProperties;
    std::vector<PropertyWrite> propertyWrites;
    std::vector<Message> messages;
    // The installer's answer to a message; by default 1 (IDOK).
    std::function<std::int32_t(const Message&)> answer;
    // Action data and progress messages, which reach the dialog, not the log
    // (the journal names their calls "MsiProcessMessage/progress"), and the
    // answer to them: IDCANCEL (2) is the user's Cancel. By default 1.
    std::vector<Message> progress;
    std::function<std::int32_t(const Message&)> progressAnswer;
    std::map<Text, Text> installLocations;  // product code -> install location

    // --- Registry ---
    void CreateKey(View view, const Text& key);
    void SetValue(View view, const Text& key, const Text& name, std::uint32_t type,
                  std::vector<std::uint8_t> bytes);
    void SetString(View view, const Text& key, const Text& name, const Text& text,
                   std::uint32_t type = win::RegSz);  // stored with its NUL
    void SetDword(View view, const Text& key, const Text& name, std::uint32_t value);
    // The same key or value in both views.
    void SetStringBoth(const Text& key, const Text& name, const Text& text);
    void SetDwordBoth(const Text& key, const Text& name, std::uint32_t value);
    std::map<Text, Text> environment;  // names compared case-insensitively

    // --- Processes ---
    std::vector<ProcessStart> starts;
    // Decides each start: 0 starts the process, anything else refuses it with
    // that error. By default every start succeeds.
    std::function<std::uint32_t(const ProcessStart&)> startResult;
    // What each started tool does; by default it writes nothing and ends with 0.
    std::function<SimulatedTool(const ProcessStart&)> tools;
    // A dry run's starts (RunAction's): each process started gets the id 0,
    // which no real process has. NtOpenFile then leaves WRITE_DAC out of the
    // access asked for, as RunAction's dry run does.
    bool pretendedStarts = false;
    // A dry run's files and access lists (RunAction's): a file opened to be
    // written is the null device, a move or a delete answers success and
    // does nothing, an object is opened without the right to set its list,
    // and a set of a list answers success and sets nothing.
    bool dryRun = false;
    // Each timed wait lets a running tool take one step: write one chunk (as
    // much of it as the pipe has room for) and end after its last one. A wait
    // without limit runs it to its end; a tool that can then never end (its
    // pipe full, nobody reading) and a read that would block forever count as
    // hangs: on Windows the installation would stop there.
    std::size_t hangs = 0;
    std::size_t pipeBytes = 4096;  // the default size of an anonymous pipe
    // When a pipe call fails by injection, each tool still writing into that
    // pipe writes this many bytes more: a reader that stopped must not leave
    // it blocked on the full pipe.
    std::size_t bytesAfterPipeFault = 0;
    // The next this many reads of a pipe succeed with 0 bytes, as a read may.
    std::size_t emptyReads = 0;
    // Windows XP and Server 2003 lack the attribute-list functions (Vista and
    // later): false makes them missing.
    bool attributeListFunctions = true;
    // Simulated time, as GetTickCount gives it: a timed wait on a tool that
    // neither wrote nor ended in its step takes its whole time, one without
    // limit runs to the tool's end, and Sleep adds its time. A wait that
    // would pass a simulated year counts as a hang and fails.
    std::uint64_t clockMilliseconds = 0;
    // Job objects: CreateJobObjectW fails with this when not 0; false: the
    // installer's process is in a job on Windows before 8, where no process
    // joins a second job (AssignProcessToJobObject fails with 5).
    std::uint32_t jobCreationFailsWith = 0;
    bool jobsNest = true;
    // SetInformationJobObject and QueryInformationJobObject fail with these
    // when not 0.
    std::uint32_t jobLimitFailsWith = 0;
    std::uint32_t jobQueryFailsWith = 0;
    // Processes ended because the last handle of their job, which had
    // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, was closed (a child that held a
    // tool's output counts with its tool).
    std::size_t endedByJobClose = 0;
    // Each simulated Windows is another process.
    std::uint32_t processId;
    // The system's texts of Win32 errors, as FormatMessageW gives them (with
    // their line end); an error without one has no text.
    std::map<std::uint32_t, Text> errorTexts = {
        {win::ErrorFileNotFound, u"The system cannot find the file specified.\r\n"},
        {win::ErrorAccessDenied, u"Access is denied.\r\n"},
        {win::ErrorInvalidParameter, u"The parameter is incorrect.\r\n"},
        {193, u"%1 is not a valid Win32 application.\r\n"},
    };
    // The action runs in a WoW64 process (the 32-bit DLL on 64-bit Windows),
    // where the thread's file-system redirection can be turned off.
    bool wow64Process = true;
    bool redirectionDisabled = false;
    // The OEM code page that console tools write in.
    std::uint32_t oemCodePage = 437;

    // Windows' own architecture, as GetNativeSystemInfo gives it.
    std::uint16_t nativeArchitecture = win::ProcessorArchitectureAmd64;
    // The system's own Windows folder, as GetSystemWindowsDirectoryW gives it.
    Text systemWindowsFolder = u"C:\\Windows";

    // --- File system ---
    // Paths are absolute ("C:\\App\\web.config"), compared without case; a
    // file or folder can be made only in a folder that exists (drive roots
    // always do). New ones inherit from their folder.
    std::map<Text, SimulatedFile> files;  // key: FileKey(path)
    static Text FileKey(const Text& path);
    void AddFolder(const Text& path, std::vector<Text> explicitAces = {}, bool protectedDacl = false);
    void AddFile(const Text& path, std::vector<Text> explicitAces = {}, bool protectedDacl = false,
                 std::string contents = {});
    SimulatedFile* FindFile(const Text& path);
    const SimulatedFile* FindFile(const Text& path) const;
    bool Exists(const Text& path) const { return FindFile(path) != nullptr; }
    void Remove(const Text& path);  // with everything below it
    // A junction (a folder's link) or a file's symbolic link at `path`, with
    // its own access list, leading to `target`.
    void AddLink(const Text& path, const Text& target, bool directory = true, std::vector<Text> explicitAces = {});
    // A second name `path` for the file at `existing` (CreateHardLinkW): one
    // file, one access list, two names; the link count of both is one more.
    void AddHardLink(const Text& path, const Text& existing);
    // The key of the entry that holds the object of `key`: its first name's.
    Text ObjectKey(const Text& key) const;
    // GetFileInformationByHandleEx is there (Windows 8 and later); its
    // FileIdInfo gives `fileIdHigh` as the upper half of every identity.
    bool fileIdInfoFunction = true;
    std::uint64_t fileIdHigh = 0x00000000B0D1E5ull;
    // Called when a listing of a folder by NtQueryDirectoryFile has given
    // its last entry, with the folder's key: a test swaps what the walk will
    // open next (a folder for a junction) here.
    std::function<void(const Text& folderKey)> afterListing;
    // The key a lookup of `path` ends at: every link on the way followed, the
    // last component too unless `followLast` is false.
    Text ResolvedKey(const Text& path, bool followLast = true) const;
    std::uint64_t nextFileIndex = 0;
    std::uint32_t volumeSerialNumber = 0x5EED0C0A;
    // The access list as SDDL, as GetNamedSecurityInfoW and the conversion give it.
    Text DaclOf(const Text& path) const;
    // What cacls or a user does: new explicit entries, the protection as it is
    // unless given; the entries inherited below it follow.
    void SetExplicitAces(const Text& path, std::vector<Text> aces);
    void SetProtected(const Text& path, bool protectedDacl);
    // Inherited entries of the path and everything below it, made again.
    void Reinherit(const Text& path);

    // --- Accounts ---
    std::map<std::string, Account> accounts;  // "S-1-5-32-545" -> account
    std::vector<SidValue> allocatedSids;      // every SID ever allocated, in order
    std::uint32_t failSidAllocationWith = 0;
    // FreeSid overwrites the thread's last error with this when not 0, as a
    // release may on Windows.
    std::uint32_t freeSidSetsLastError = 0;

    // --- Services ---
    // By key name, compared case-insensitively as the service manager does.
    // A tool's start (see `tools`) may change them: net start.
    std::map<Text, SimulatedService> services;
    std::uint32_t openManagerFailsWith = 0;  // OpenSCManagerW fails with this when not 0
    std::uint64_t sleptMilliseconds = 0;     // every Sleep of the library, added up

    // --- Module resources ---
    std::uint16_t uiLanguage = 0x0409;
    // RT_STRING blocks: block id -> language -> bytes.
    std::map<std::uint16_t, std::map<std::uint16_t, std::vector<std::uint8_t>>> stringBlocks;
    // Loads every RT_STRING resource of a compiled resource file (.res).
    void LoadResourceFile(const std::string& path);

    // --- Journal, handles and faults ---
    std::vector<Call> journal;
    // The fuzz targets never read the journal, and an entry costs more than
    // most calls: they turn it off.
    bool keepJournal = true;
    std::size_t CallCount(const std::string& function) const;
    std::size_t OpenHandleCount() const;
    std::string OpenHandleReport() const;
    // Makes the n-th platform call (1-based, counted over all functions) fail
    // the way that function fails; `injectedError` is its error (0: the usual one).
    std::size_t failCallNumber = 0;
    std::uint32_t injectedError = 0;
    std::size_t callsMade = 0;

    // --- Internal state, for the platform functions ---
    struct OpenKey {
        View view;
        Text path;
    };
    struct Resource {
        std::uint16_t block;
        std::uint16_t language;
    };
    struct Tree {
        std::map<Text, std::map<Text, RegistryValue>> keys;  // lower-case paths and names
    };
    Tree registry32;
    Tree registry64;
    std::map<win::MsiHandle, Text> records;  // open records -> field 0
    std::map<win::MsiHandle, std::map<std::uint32_t, Text>> recordFields;  // fields 1 and up
    struct Job {
        std::vector<std::size_t> members;  // start indexes of its processes
        bool killOnClose = false;
    };
    std::map<std::uintptr_t, Job> openJobs;
    std::map<std::uintptr_t, OpenKey> openKeys;
    std::set<std::uintptr_t> openProcesses;
    std::set<std::uintptr_t> openThreads;
    std::map<std::uintptr_t, std::size_t> openSids;  // handle -> index into allocatedSids
    std::map<std::uintptr_t, Resource> resources;
    std::map<std::uintptr_t, std::optional<Text>> openServiceHandles;  // none: the manager
    std::map<std::uintptr_t, std::size_t> processStartOf;  // process handle -> start index
    struct Pipe {
        std::string bytes;  // written, not yet read
        std::size_t capacity = 0;
        std::size_t writeHandles = 0;  // open write ends in the library's process
        bool readOpen = true;          // the library holds the read end: writes fail once it is closed
        bool toolHolds = false;        // a running tool writes into it
        bool childHolds = false;       // a lingering child of a tool holds it
    };
    enum class FileKind { PipeReadEnd, PipeWriteEnd, Nul, DiskFile };
    struct FileHandle {
        FileKind kind = FileKind::Nul;
        std::size_t pipe = 0;  // index into pipes
        bool inheritable = false;
        Text path;                 // a disk file's key
        std::size_t position = 0;  // where a disk file's next read starts
        bool writable = false;
        std::uint32_t access = 0;  // as asked for at the open
        // A folder's listing by NtQueryDirectoryFile: the entries as they
        // were at its first call (or restart), and the next to give.
        std::vector<std::pair<Text, std::uint32_t>> listing;
        std::size_t nextEntry = 0;
        bool listed = false;
    };
    struct Descriptor {
        bool protectedDacl = false;
        std::vector<Text> aces;
    };
    struct Search {
        std::vector<std::pair<Text, std::uint32_t>> entries;  // name, attributes
        std::size_t next = 0;
    };
    std::map<std::uintptr_t, Descriptor> openDescriptors;
    std::map<const void*, std::unique_ptr<char16_t[]>> localTexts;  // texts handed out for LocalFree
    std::map<std::uintptr_t, Search> openSearches;
    struct RunningTool {
        SimulatedTool tool;
        std::size_t nextChunk = 0;
        std::size_t writtenOfChunk = 0;
        bool ended = false;
        bool stopped = false;  // ended by TerminateProcess or its job
        std::optional<std::size_t> outputPipe;
        std::size_t childWrites = 0;
        std::uint64_t outputDoneAt = 0;  // the clock when its last chunk was written
        bool outputDone = false;
        bool suspended = false;  // started with CREATE_SUSPENDED and not yet resumed: it does nothing
        std::uint64_t goneAt = 0;  // of a stopped tool: the clock when its process is gone
        // Whether its process (or the child that holds its output) still
        // counts in its job at the clock `now`.
        bool Active(const Windows& w, std::uint64_t now) const;
    };
    // Ends the tool now, and with `withChild` the child that holds its output.
    void StopTool(RunningTool& tool, bool withChild);
    struct AttributeList {
        bool initialized = false;
        const win::Handle* handles = nullptr;  // Windows keeps the caller's pointer
        std::size_t handleCount = 0;
    };
    std::vector<Pipe> pipes;
    std::map<std::uintptr_t, FileHandle> openFiles;
    std::vector<RunningTool> running;  // one per start, by start index
    std::map<const void*, AttributeList> attributeLists;
    std::string Describe(std::uintptr_t handle) const;
    // One step of a running tool; false when it could not move (pipe full).
    bool Step(RunningTool& tool);
    std::uint32_t lastError = 0;
    std::uintptr_t nextHandle = 0x1000;
    std::map<Text, int> propertyReadCounts;

    Tree& TreeOf(View view) { return view == View::Registry32 ? registry32 : registry64; }
    // Records the call; true when this call is the one to fail.
    bool Enter(const char* function, const Text& argument = Text());
    Text FormatTemplate(const Text& field0) const;

private:
    Windows* previous_;
};

// One action of an installation script.
struct ScriptAction {
    std::uint32_t (*action)(win::MsiHandle);
    RunMode mode;  // Deferred, Rollback or Commit
    Text customActionData;
};

// Runs a script as Windows Installer does: the deferred actions in order,
// each rollback action kept where it stands. The first deferred action that
// returns anything but 0 ends the script, the user's Cancel (1602) as a
// failure: the rollback actions kept so far run, the latest first. Commit
// actions run once every deferred action has succeeded. Gives 0, or 1602
// for a Cancel and 1603 for any other failure.
std::uint32_t RunScript(Windows& w, const std::vector<ScriptAction>& script);

// The simulated Windows that the platform functions act on.
Windows& Active();

// Marks a platform function at work. The simulation allocates for its own
// bookkeeping there; on Windows that memory is not the library's, so a test
// that fails the library's allocations leaves these alone.
class PlatformCall {
public:
    PlatformCall() noexcept;
    ~PlatformCall();
    PlatformCall(const PlatformCall&) = delete;
    PlatformCall& operator=(const PlatformCall&) = delete;
};
bool InsidePlatformCall() noexcept;

Text Lower(const Text& text);
std::string Narrow(const Text& text);  // for test messages: non-ASCII as \uXXXX

}  // namespace sim
