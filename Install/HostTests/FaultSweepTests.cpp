// Every action under every fault the platform can produce: each platform call
// of a clean run fails in turn (in each way that function fails on Windows),
// then each allocation of the library fails in turn. Every run must end in
// the result, report, property writes and commands that the action's rules
// give for that fault, with no handle and no memory left behind.
#include "Actions.h"
#include "SimulatedTest.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// --- The allocation hook: counts the library's allocations and fails one ---
namespace {

struct AllocationHook {
    bool armed = false;              // counting the allocations of one action run
    std::size_t made = 0;            // allocations of the library so far
    std::size_t released = 0;        // releases by the library so far
    std::size_t failAt = 0;          // the allocation that throws (0: none)
    std::size_t callsAtFailure = 0;  // platform calls made when it threw
};
AllocationHook hook;

// The simulated Windows allocates for itself inside platform calls; on
// Windows that is not the library's memory, so it is neither counted nor failed.
bool Counted() noexcept { return hook.armed && !sim::InsidePlatformCall(); }

void* Allocate(std::size_t size) {
    if (Counted() && ++hook.made == hook.failAt) {
        hook.callsAtFailure = sim::Active().callsMade;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void Release(void* memory) noexcept {
    if (memory != nullptr && Counted()) ++hook.released;
    std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }

namespace {

using sim::Text;
using sim::RunMode;
using sim::View;
using Action = std::uint32_t (*)(win::MsiHandle);
using SetUp = std::function<void(sim::Windows&)>;

constexpr std::uint32_t ErrorWithIcon = win::InstallMessageError | win::MbIconError;
constexpr std::uint32_t WarningWithIcon = win::InstallMessageWarning | win::MbIconError;
constexpr std::uint32_t OutOfMemory = win::ErrorNotEnoughMemory;

constexpr const char16_t* InetStp = u"SOFTWARE\\Microsoft\\InetStp";
constexpr const char16_t* InetStpComponents = u"SOFTWARE\\Microsoft\\InetStp\\Components";
constexpr const char16_t* Subcomponents =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\OC Manager\\Subcomponents";
constexpr const char16_t* AspNet20 = u"SOFTWARE\\Microsoft\\ASP.NET\\2.0.50727.0";
constexpr const char16_t* ProductCode = u"{6F1C2B3A-1111-4222-8333-944455556666}";
constexpr std::uint16_t ServiceStartFailedBlock = 4031 / 16 + 1;
constexpr std::uint16_t ServiceNameBlock = 4032 / 16 + 1;

// One action in one set-up.
struct SweepCase {
    const char* name;
    Action action;
    const char16_t* reportName;  // under which the action reports its failures
    bool silentOnOtherFailures;  // ends with 1603 and no report on anything but an action error
    bool detection;              // reads the registry, shows nothing, always publishes
    SetUp setUp;
    friend void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }
};

// What a run left behind.
struct Outcome {
    std::uint32_t result = 0;
    std::vector<sim::Message> messages;
    std::vector<sim::PropertyWrite> writes;
    std::vector<Text> commandLines;  // of the processes that started
    std::vector<sim::Call> journal;
    std::size_t openHandles = 0;
    std::string openHandleReport;
    std::size_t hangs = 0;
};

// An injected platform fault: call `call` of the run fails with `error` (0: the usual one).
struct Fault {
    std::size_t call = 0;
    std::uint32_t error = 0;
};

Outcome RunAction(const SweepCase& c, const SetUp& adjust = {}, Fault fault = {}) {
    sim::Windows w;
    c.setUp(w);
    if (adjust) adjust(w);
    w.failCallNumber = fault.call;
    w.injectedError = fault.error;
    // A tool that a pipe fault stops the reading of goes on writing, far
    // more than the pipe holds: the runner must not wait for it with the
    // pipe's read end open.
    w.bytesAfterPipeFault = 200 * 1024;
    Outcome outcome;
    outcome.result = c.action(sim::Windows::Session);
    outcome.hangs = w.hangs;
    outcome.messages = w.messages;
    outcome.writes = w.propertyWrites;
    for (const auto& start : w.starts) outcome.commandLines.push_back(start.commandLine);
    outcome.journal = w.journal;
    outcome.openHandles = w.OpenHandleCount();
    outcome.openHandleReport = w.OpenHandleReport();
    return outcome;
}

Text Widen(const std::string& text) { return Text(text.begin(), text.end()); }

Text Report(const char16_t* name, std::uint32_t number) {
    return u"Error in function " + Text(name) + u": " +
           Widen(std::to_string(static_cast<std::int32_t>(number)));
}

// How many calls of `function` the journal holds before position `end`.
std::size_t CountBefore(const std::vector<sim::Call>& journal, std::size_t end, const std::string& function) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < end && i < journal.size(); ++i) count += journal[i].function == function;
    return count;
}

// Whether the record call at `at` belongs to action data or a progress
// message: the next message it goes out with is one.
bool ForTheDialog(const std::vector<sim::Call>& journal, std::size_t at) {
    for (std::size_t i = at; i < journal.size(); ++i) {
        if (journal[i].function == "MsiProcessMessage/progress") return true;
        if (journal[i].function == "MsiProcessMessage") return false;
    }
    return false;
}

// The records made before `end` for messages to the log or a message box.
std::size_t LogRecordsBefore(const std::vector<sim::Call>& journal, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < end && i < journal.size(); ++i)
        count += journal[i].function == "MsiCreateRecord" && !ForTheDialog(journal, i);
    return count;
}

template <class T>
std::vector<T> Prefix(const std::vector<T>& items, std::size_t count) {
    return std::vector<T>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size())));
}

template <class T>
std::vector<T> Without(std::vector<T> items, std::size_t index) {
    if (index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    return items;
}

std::string Show(const std::vector<sim::Message>& messages) {
    std::string shown;
    for (const auto& m : messages) shown += "\n    [" + std::to_string(m.type) + "] " + sim::Narrow(m.field0);
    return shown.empty() ? " none" : shown;
}
std::string Show(const std::vector<sim::PropertyWrite>& writes) {
    std::string shown;
    for (const auto& w : writes) shown += "\n    " + sim::Narrow(w.name) + " = " + sim::Narrow(w.value);
    return shown.empty() ? " none" : shown;
}
std::string Show(const std::vector<Text>& lines) {
    std::string shown;
    for (const auto& line : lines) shown += "\n    " + sim::Narrow(line);
    return shown.empty() ? " none" : shown;
}

bool Equal(const std::vector<sim::Message>& a, const std::vector<sim::Message>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.type == y.type && x.field0 == y.field0;
    });
}
bool Equal(const std::vector<sim::PropertyWrite>& a, const std::vector<sim::PropertyWrite>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name == y.name && x.value == y.value;
    });
}

bool HasType(const std::vector<sim::Message>& messages, std::uint32_t type) {
    return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.type == type; });
}

std::vector<sim::Message> WithoutRunnerLines(const std::vector<sim::Message>& messages) {
    std::vector<sim::Message> kept;
    for (const auto& m : messages)
        if (m.type != win::InstallMessageInfo || !IsRunnerLine(m.field0)) kept.push_back(m);
    return kept;
}

// `expected`, with "net exited with code <n> and" in the action's own lines
// read as "net's exit code is not known and" where `run` says so.
Outcome WithNetExitCodeUnknown(Outcome expected, const Outcome& run) {
    const Text unknown = u"net's exit code is not known and";
    bool said = false;
    for (const auto& m : run.messages) said = said || m.field0.find(unknown) != Text::npos;
    if (!said) return expected;
    for (auto& m : expected.messages) {
        const std::size_t at = m.field0.find(u"net exited with code ");
        const std::size_t end = at == Text::npos ? Text::npos : m.field0.find(u" and", at);
        if (end != Text::npos && !IsRunnerLine(m.field0)) m.field0.replace(at, end + 4 - at, unknown);
    }
    return expected;
}

// Collects what a run got wrong.
class Verdict {
public:
    void Result(std::uint32_t actual, std::uint32_t expected) {
        if (actual != expected)
            problems_ << "\n  result " << actual << ", expected " << expected;
    }
    void Messages(const std::vector<sim::Message>& actual, const std::vector<sim::Message>& expected) {
        if (!Equal(actual, expected)) problems_ << "\n  messages:" << Show(actual) << "\n  expected:" << Show(expected);
    }
    void Writes(const std::vector<sim::PropertyWrite>& actual, const std::vector<sim::PropertyWrite>& expected) {
        if (!Equal(actual, expected)) problems_ << "\n  property writes:" << Show(actual) << "\n  expected:" << Show(expected);
    }
    void CommandLines(const std::vector<Text>& actual, const std::vector<Text>& expected) {
        if (actual != expected) problems_ << "\n  commands:" << Show(actual) << "\n  expected:" << Show(expected);
    }
    void Same(const Outcome& actual, const Outcome& expected) {
        Result(actual.result, expected.result);
        Messages(actual.messages, expected.messages);
        Writes(actual.writes, expected.writes);
        CommandLines(actual.commandLines, expected.commandLines);
    }
    // The runner's lines may differ; the result, the action's own messages,
    // the property writes and the commands may not.
    void RunnerLinesOnly(const Outcome& actual, const Outcome& expected) {
        Result(actual.result, expected.result);
        Messages(WithoutRunnerLines(actual.messages), WithoutRunnerLines(expected.messages));
        Writes(actual.writes, expected.writes);
        CommandLines(actual.commandLines, expected.commandLines);
    }
    void Holds(bool condition, const std::string& what) {
        if (!condition) problems_ << "\n  " << what;
    }
    void Released(const Outcome& outcome) {
        if (outcome.openHandles != 0) problems_ << "\n  left open: " << outcome.openHandleReport;
        if (outcome.hangs != 0) problems_ << "\n  the installation would hang";
    }
    std::string Problems() const { return problems_.str(); }

private:
    std::ostringstream problems_;
};

// The allocations of a clean run of the action: made, and given back.
template <class Case>
std::pair<std::size_t, std::size_t> CleanRunAllocations(const Case& c) {
    sim::Windows w;
    c.setUp(w);
    hook = AllocationHook{};
    hook.armed = true;
    c.action(sim::Windows::Session);
    hook.armed = false;
    return {hook.made, hook.released};
}

// One run of the action in `w` with the k-th allocation failing: the verdict
// takes the handles left open and the allocations not given back.
template <class Case>
std::uint32_t RunWithAllocationFailing(const Case& c, std::size_t k, sim::Windows& w, Verdict& verdict) {
    c.setUp(w);
    hook = AllocationHook{};
    hook.failAt = k;
    hook.armed = true;
    const std::uint32_t result = c.action(sim::Windows::Session);
    hook.armed = false;
    Outcome run;
    run.openHandles = w.OpenHandleCount();
    run.openHandleReport = w.OpenHandleReport();
    verdict.Released(run);
    const std::size_t kept = hook.made - hook.released - (hook.made >= k ? 1 : 0);
    verdict.Holds(kept == 0, std::to_string(kept) + " allocations not released");
    return result;
}

std::vector<sim::Message> OfOtherTypes(const std::vector<sim::Message>& messages, std::uint32_t type) {
    std::vector<sim::Message> kept;
    for (const auto& m : messages)
        if (m.type != type) kept.push_back(m);
    return kept;
}

std::vector<std::uint32_t> Types(const std::vector<sim::Message>& messages) {
    std::vector<std::uint32_t> types;
    for (const auto& m : messages) types.push_back(m.type);
    return types;
}

std::vector<Text> Names(const std::vector<sim::PropertyWrite>& writes) {
    std::vector<Text> names;
    for (const auto& w : writes) names.push_back(w.name);
    return names;
}

// The registry item that the reader at call `at` of a clean journal was
// reading: its key, and its value (empty when only the key is opened).
struct RegistryItem {
    Text key;
    Text value;
};

RegistryItem ReadAt(const std::vector<sim::Call>& journal, std::size_t at) {
    auto isOpen = [&](std::size_t i) {
        return journal[i].function == "RegOpenKeyW" || journal[i].function == "RegOpenKeyExW";
    };
    RegistryItem item;
    std::size_t open = at;
    while (open > 0 && !isOpen(open)) --open;
    item.key = journal[open].argument;
    if (journal[at].function == "RegQueryValueExW") {
        item.value = journal[at].argument;
    } else if (journal[at].function == "ExpandEnvironmentStringsW") {
        for (std::size_t i = at; i > open; --i)
            if (journal[i].function == "RegQueryValueExW") {
                item.value = journal[i].argument;
                break;
            }
    } else {
        for (std::size_t i = at + 1; i < journal.size() && !isOpen(i); ++i)
            if (journal[i].function == "RegQueryValueExW") {
                item.value = journal[i].argument;
                break;
            }
    }
    return item;
}

// A registry where that item is absent, in both views.
SetUp Absent(const RegistryItem& item) {
    return [item](sim::Windows& w) {
        const Text key = sim::Lower(item.key);
        for (auto* tree : {&w.registry32, &w.registry64}) {
            if (item.value.empty()) {
                std::erase_if(tree->keys, [&](const auto& entry) {
                    return entry.first == key || entry.first.rfind(key + u'\\', 0) == 0;
                });
            } else if (const auto found = tree->keys.find(key); found != tree->keys.end()) {
                found->second.erase(sim::Lower(item.value));
            }
        }
    };
}

// Process start number `attempt` (counted from 0) is refused with `error`.
SetUp Refused(std::size_t attempt, std::uint32_t error) {
    return [attempt, error](sim::Windows& w) {
        auto previous = w.startResult;
        auto count = std::make_shared<std::size_t>(0);
        w.startResult = [=](const sim::ProcessStart& start) -> std::uint32_t {
            if ((*count)++ == attempt) return error;
            return previous ? previous(start) : 0;
        };
    };
}

// The ways each platform function fails on Windows. The release functions
// and GetLastError never fail: a failing close would only fake a leak.
const std::map<std::string, std::vector<std::uint32_t>>& FailureWays() {
    static const std::map<std::string, std::vector<std::uint32_t>> ways = {
        {"MsiGetPropertyW", {win::ErrorInvalidHandle, win::ErrorMoreData}},
        {"MsiSetPropertyW", {win::ErrorInvalidHandle}},
        {"MsiCreateRecord", {0}},
        {"MsiRecordSetStringW", {win::ErrorInvalidHandle}},
        {"MsiProcessMessage", {0}},
        {"MsiProcessMessage/progress", {0}},
        {"MsiRecordSetInteger", {win::ErrorInvalidHandle}},
        {"GetTickCount", {}},
        {"CreateJobObjectW", {win::ErrorNotEnoughMemory}},
        {"AssignProcessToJobObject", {win::ErrorAccessDenied}},
        {"TerminateJobObject", {win::ErrorAccessDenied}},
        {"SetInformationJobObject", {win::ErrorAccessDenied}},
        {"QueryInformationJobObject", {win::ErrorAccessDenied}},
        {"GetSystemWindowsDirectoryW", {win::ErrorNotEnoughMemory}},
        {"TerminateProcess", {win::ErrorAccessDenied}},
        {"ResumeThread", {win::ErrorAccessDenied}},
        {"MsiGetProductInfoW", {win::ErrorUnknownProduct, win::ErrorInvalidParameter}},
        {"RegOpenKeyW", {win::ErrorFileNotFound, win::ErrorAccessDenied}},
        {"RegOpenKeyExW", {win::ErrorFileNotFound, win::ErrorAccessDenied}},
        {"RegQueryValueExW", {win::ErrorFileNotFound, win::ErrorAccessDenied}},
        {"ExpandEnvironmentStringsW", {win::ErrorNotEnoughMemory}},
        {"CreateProcessW", {win::ErrorFileNotFound, win::ErrorAccessDenied, win::ErrorInvalidParameter}},
        {"WaitForSingleObject", {0}},
        {"GetExitCodeProcess", {win::ErrorInvalidHandle}},
        {"CreatePipe", {win::ErrorNotEnoughMemory}},
        {"SetHandleInformation", {win::ErrorInvalidHandle}},
        {"CreateFileW", {win::ErrorAccessDenied}},
        {"InitializeProcThreadAttributeList", {win::ErrorInvalidParameter}},
        {"UpdateProcThreadAttribute", {win::ErrorInvalidParameter}},
        {"Wow64DisableWow64FsRedirection", {win::ErrorInvalidFunction}},
        {"Wow64RevertWow64FsRedirection", {win::ErrorInvalidFunction}},
        {"PeekNamedPipe", {win::ErrorBrokenPipe, win::ErrorInvalidHandle}},
        {"ReadFile", {win::ErrorBrokenPipe, win::ErrorInvalidHandle}},
        {"FormatMessageW", {317}},  // ERROR_MR_MID_NOT_FOUND: no text for the number
        {"GetCurrentProcessId", {}},
        {"MultiByteToWideChar", {win::ErrorNoUnicodeTranslation}},
        {"DeleteProcThreadAttributeList", {}},
        {"GetOEMCP", {}},
        {"AllocateAndInitializeSid", {win::ErrorNotEnoughMemory}},
        {"LookupAccountSidW", {win::ErrorNoneMapped, win::ErrorInsufficientBuffer}},
        {"FindResourceW", {win::ErrorResourceNameNotFound}},
        {"FindResourceExW", {win::ErrorResourceLangNotFound}},
        {"LoadResource", {0}},
        {"LockResource", {0}},
        {"SizeofResource", {0}},
        {"GetStringTypeW", {0}},
        {"MsiGetMode", {0}},
        {"OpenSCManagerW", {win::ErrorAccessDenied}},
        {"OpenServiceW", {win::ErrorAccessDenied, win::ErrorServiceDoesNotExist}},
        {"QueryServiceStatus", {win::ErrorAccessDenied}},
        {"CloseServiceHandle", {}},
        {"FindFirstFileW", {win::ErrorAccessDenied}},
        {"FindClose", {}},
        {"GetNativeSystemInfo", {}},
        {"MsiCloseHandle", {}},
        {"RegCloseKey", {}},
        {"CloseHandle", {}},
        {"FreeSid", {}},
        {"GetLastError", {}},
        {"GetServiceKeyNameW", {win::ErrorAccessDenied}},
        {"Sleep", {}},
        {"GetFileInformationByHandle", {win::ErrorAccessDenied}},
        {"GetSecurityInfo", {win::ErrorAccessDenied}},
        {"SetSecurityInfo", {win::ErrorAccessDenied}},
        {"NtOpenFile", {win::ErrorAccessDenied, win::ErrorFileNotFound}},
        {"NtQueryDirectoryFile", {win::ErrorAccessDenied}},
        {"NtQueryGrantedAccess", {win::ErrorInvalidHandle}},
        {"GetFileIdInfo", {win::ErrorInvalidParameter}},
        {"SetKernelObjectSecurity", {win::ErrorAccessDenied}},
        {"ConvertSecurityDescriptorToStringSecurityDescriptorW", {win::ErrorNotEnoughMemory}},
        {"ConvertStringSecurityDescriptorToSecurityDescriptorW", {win::ErrorNotEnoughMemory}},
        {"LocalFree", {}},
        {"FindFirstFileW", {win::ErrorAccessDenied}},
        {"FindNextFileW", {win::ErrorAccessDenied}},
        {"FindClose", {}},
    };
    return ways;
}

// The string-table lookup that call `at` belongs to: its block, and whether
// it is the loader's own choice of language (FindResourceW) or the English
// fallback (FindResourceExW).
struct Lookup {
    Text block;
    bool chosen = true;
};
Lookup LookupAt(const std::vector<sim::Call>& journal, std::size_t at) {
    for (std::size_t i = at + 1; i-- > 0;)
        if (journal[i].function == "FindResourceW" || journal[i].function == "FindResourceExW")
            return {journal[i].argument, journal[i].function == "FindResourceW"};
    return {};
}

// Whether the run-mode query with this argument answers true in the case's set-up.
bool AnswersTrue(const SweepCase& c, const Text& asked) {
    sim::Windows w;
    c.setUp(w);
    const std::map<sim::RunMode, Text> askedFor = {{sim::RunMode::Deferred, u"16"},
                                                   {sim::RunMode::Rollback, u"17"},
                                                   {sim::RunMode::Commit, u"18"}};
    const auto found = askedFor.find(w.runMode);
    return found != askedFor.end() && found->second == asked;
}

// The package chose that a failed tool fails the action.
// ConfigureSecurity without BRENNOWICK_GRANTS_WITH_CACLS=1: it sets the
// grants itself, on each object's handle.
bool GrantsByHandle(const SweepCase& c) {
    sim::Windows w;
    c.setUp(w);
    return c.action == &ConfigureSecurity &&
           w.properties[u"CustomActionData"].find(u"BRENNOWICK_GRANTS_WITH_CACLS=1") == Text::npos;
}
// The calls of that grant.
const std::set<std::string> GrantCalls = {
    "NtOpenFile", "NtQueryDirectoryFile", "NtQueryGrantedAccess", "GetFileIdInfo", "GetFileInformationByHandle",
    "GetSecurityInfo", "ConvertSecurityDescriptorToStringSecurityDescriptorW",
    "ConvertStringSecurityDescriptorToSecurityDescriptorW", "SetKernelObjectSecurity", "LocalFree", "FreeSid", "CloseHandle"};

bool FailsOnTools(const SweepCase& c) {
    sim::Windows w;
    c.setUp(w);
    return w.properties[u"CustomActionData"].find(u"BRENNOWICK_TOOL_FAILURES=fail") != Text::npos;
}

// The installer takes no action on an error message: its text goes into MESSAGE.
bool ErrorsUnanswered(const SweepCase& c) {
    sim::Windows w;
    c.setUp(w);
    return w.answer && w.answer(sim::Message{ErrorWithIcon, u"x", u"x"}) == 0;
}

// The last message is the error of a tool that failed under the "fail" policy.
bool EndsWithToolFailure(const SweepCase& c, const std::vector<sim::Message>& messages, const Text& saying) {
    if (messages.empty() || messages.back().type != ErrorWithIcon) return false;
    const Text& text = messages.back().field0;
    const Text action = Widen(std::string(c.name).substr(0, std::string(c.name).find('/')));
    return text.rfind(action + u" failed: ", 0) == 0 && text.find(saying) != Text::npos;
}

struct Totals {
    std::set<std::string> actions;
    std::set<std::string> setUps;
    std::size_t platformFaults = 0;
    std::size_t allocationFaults = 0;
    std::size_t failures = 0;
};
Totals totals;

class PrintTotals : public ::testing::Environment {
public:
    void TearDown() override {
        if (totals.setUps.empty()) return;
        std::printf("Fault sweep: %zu actions, %zu set-ups, %zu injected faults (%zu platform calls, "
                    "%zu allocations), %zu failures\n",
                    totals.actions.size(), totals.setUps.size(), totals.platformFaults + totals.allocationFaults,
                    totals.platformFaults, totals.allocationFaults, totals.failures);
    }
};
[[maybe_unused]] const auto* const printTotals = ::testing::AddGlobalTestEnvironment(new PrintTotals);

class FaultSweepTest : public ::testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        clean_ = RunAction(GetParam());
        totals.actions.insert(std::string(GetParam().name).substr(0, std::string(GetParam().name).find('/')));
        totals.setUps.insert(GetParam().name);
        ASSERT_EQ(clean_.openHandles, 0u) << clean_.openHandleReport;
    }

    void Record(const std::string& what, const Verdict& verdict) {
        if (verdict.Problems().empty()) return;
        ++totals.failures;
        ADD_FAILURE() << GetParam().name << ": " << what << verdict.Problems();
    }

    // Where the clean run starts its error report: the calls made before its
    // record is created (none: it made no report).
    std::optional<std::size_t> CleanReportStart() const {
        const auto& journal = clean_.journal;
        for (std::size_t i = 0; i < journal.size(); ++i)
            if (journal[i].function == "MsiProcessMessage" && journal[i].argument.rfind(u"Error in function ", 0) == 0)
                for (std::size_t j = i; j-- > 0;)
                    if (journal[j].function == "MsiCreateRecord") return j;
        return std::nullopt;
    }

    Outcome clean_;
};

// --- Platform faults ---

TEST_P(FaultSweepTest, EveryPlatformCallFailingEndsAsTheRulesSay) {
    const SweepCase& c = GetParam();
    const auto& journal = clean_.journal;
    const auto& ways = FailureWays();
    std::size_t propertyReads = 0;  // MsiGetPropertyW calls so far: each read makes two
    for (std::size_t at = 0; at < journal.size(); ++at) {
        const std::string& function = journal[at].function;
        const auto found = ways.find(function);
        if (found == ways.end()) {
            ++totals.failures;
            ADD_FAILURE() << c.name << ": no rule for a failing " << function;
            continue;
        }
        const bool firstOfRead = function == "MsiGetPropertyW" && propertyReads++ % 2 == 0;
        for (const std::uint32_t error : found->second) {
            ++totals.platformFaults;
            const Fault fault{at + 1, error};
            const Outcome run = RunAction(c, {}, fault);
            const std::size_t messagesBefore = CountBefore(journal, at, "MsiProcessMessage");
            const std::size_t writesBefore = CountBefore(journal, at, "MsiSetPropertyW");
            const std::size_t startsBefore = CountBefore(journal, at, "CreateProcessW");
            Verdict verdict;
            verdict.Released(run);

            auto endsWithReport = [&](const char16_t* name, std::uint32_t reported) {
                // The body stops at the fault: what it did before stays, the report follows.
                verdict.Result(run.result, win::ErrorInstallFailure);
                auto messages = Prefix(clean_.messages, messagesBefore);
                messages.push_back({ErrorWithIcon, Report(name, reported), {}});
                verdict.Messages(run.messages, messages);
                auto writes = Prefix(clean_.writes, writesBefore);
                if (ErrorsUnanswered(c)) writes.push_back({u"MESSAGE", Report(name, reported)});
                verdict.Writes(run.writes, writes);
                verdict.CommandLines(run.commandLines, Prefix(clean_.commandLines, startsBefore));
            };

            if (GrantsByHandle(c) && (function == "AllocateAndInitializeSid" || function == "LookupAccountSidW")) {
                // A name this Windows does not have shows as its SID; any other
                // failure of a lookup ends the action with its error.
                verdict.CommandLines(run.commandLines, {});
                verdict.Result(run.result, error == win::ErrorNoneMapped ? clean_.result : win::ErrorInstallFailure);
            } else if (GrantsByHandle(c) && GrantCalls.count(function) != 0) {
                // On ConfigureSecurity's grant by handles a failing call costs at
                // most the grant of that object or target, with a line naming
                // it and the error (a name shows as its SID, an identity as the
                // 64-bit index, an unknown access as a real run): no tool
                // starts, under "log" the action succeeds, under "fail" a
                // target without its grant fails it.
                verdict.CommandLines(run.commandLines, {});
                if (FailsOnTools(c))
                    verdict.Holds(run.result == win::ErrorSuccess || run.result == win::ErrorInstallFailure,
                                  "ended with neither 0 nor 1603");
                else
                    verdict.Result(run.result, win::ErrorSuccess);
            } else if (function == "MsiGetPropertyW") {
                if (firstOfRead && error == win::ErrorMoreData)
                    verdict.Same(run, clean_);  // the length query answers 234 anyway
                else
                    endsWithReport(c.reportName, error);
            } else if (function == "AllocateAndInitializeSid" || function == "LookupAccountSidW") {
                endsWithReport(u"Lookup Users", error);
            } else if (function == "MsiSetPropertyW") {
                // Nobody reads the answer: only that property is not written.
                Outcome expected = clean_;
                expected.writes = Without(clean_.writes, writesBefore);
                verdict.Same(run, expected);
            } else if (function == "CreateJobObjectW" || function == "AssignProcessToJobObject") {
                // The tool runs outside a job: only a stop shows it, with a
                // line that says the tool is stopped alone.
                verdict.RunnerLinesOnly(run, clean_);
                bool stopped = false, saidAlone = false;
                for (const auto& message : clean_.messages)
                    stopped = stopped || message.field0.find(u" did not end within ") != Text::npos;
                for (const auto& message : run.messages)
                    saidAlone = saidAlone || message.field0.find(u" is stopped alone, ") != Text::npos;
                verdict.Holds(saidAlone == stopped, "a tool stopped without the line that it is stopped alone");
            } else if (function == "SetInformationJobObject" || function == "QueryInformationJobObject") {
                // The job does not end the tool with the installer's process,
                // or cannot say that the stopped tool is gone (the tool itself
                // is waited for): one line says so, nothing else changes.
                verdict.RunnerLinesOnly(run, clean_);
                const Text said = function == "SetInformationJobObject"
                                      ? Text(u" could outlive this process: SetInformationJobObject failed with error 5")
                                      : Text(u"(QueryInformationJobObject failed with error 5)");
                bool saidIt = false;
                for (const auto& message : run.messages) saidIt = saidIt || message.field0.find(said) != Text::npos;
                verdict.Holds(saidIt, "no line says: " + sim::Narrow(said));
            } else if (function == "MsiProcessMessage/progress" || function == "MsiRecordSetInteger" ||
                       ((function == "MsiCreateRecord" || function == "MsiRecordSetStringW") &&
                        ForTheDialog(journal, at))) {
                // Action data or a progress message is lost or empty, or the
                // tool runs outside a job: what only Cancel or a stop would
                // show, and nothing else, changes.
                verdict.Same(run, clean_);
            } else if (function == "MsiCreateRecord" || function == "MsiProcessMessage") {
                // The line or message is lost, and its MESSAGE fallback with it;
                // nothing else changes.
                Outcome expected = clean_;
                expected.messages = Without(clean_.messages, function == "MsiCreateRecord"
                                                                 ? LogRecordsBefore(journal, at)
                                                                 : CountBefore(journal, at, function));
                std::size_t shown = at;
                while (shown < journal.size() && journal[shown].function != "MsiProcessMessage") ++shown;
                for (std::size_t i = shown + 1; i < journal.size() && journal[i].function != "MsiCreateRecord"; ++i)
                    if (journal[i].function == "MsiSetPropertyW" && journal[i].argument == u"MESSAGE")
                        expected.writes = Without(clean_.writes, CountBefore(journal, i, "MsiSetPropertyW"));
                verdict.Same(run, expected);
            } else if (function == "MsiRecordSetStringW") {
                // The message goes out with an empty template; MESSAGE keeps the text itself.
                Outcome expected = clean_;
                expected.messages[CountBefore(journal, at, "MsiProcessMessage")].field0.clear();
                verdict.Same(run, expected);
            } else if (function == "RegOpenKeyW" || function == "RegOpenKeyExW" ||
                       function == "RegQueryValueExW" || function == "ExpandEnvironmentStringsW") {
                // A registry fault reads as an absent item: the answer that follows
                // from it is published, nothing is reported, the result stays 0.
                verdict.Holds(c.detection, "a registry read outside the detection actions");
                verdict.Same(run, RunAction(c, Absent(ReadAt(journal, at))));
                verdict.Result(run.result, win::ErrorSuccess);
            } else if (function == "CreateProcessW") {
                // A tool that cannot start is no failure of the action.
                // Under the "fail" policy it is, as the same refusal in a set-up shows.
                const std::uint32_t refusal = error != 0 ? error : win::ErrorFileNotFound;
                verdict.Same(run, RunAction(c, Refused(startsBefore, refusal)));
                if (!FailsOnTools(c)) {
                    verdict.Result(run.result, win::ErrorSuccess);
                    verdict.Holds(!HasType(run.messages, ErrorWithIcon), "a refused start is reported as an error");
                }
            } else if (function == "ResumeThread") {
                // The tool, started suspended, never ran: it is stopped, a line
                // says why, and the action goes on as after a start refused
                // with the same error.
                const Outcome refused = RunAction(c, Refused(startsBefore - 1, win::ErrorAccessDenied));
                verdict.Result(run.result, refused.result);
                verdict.Holds(run.commandLines.size() == refused.commandLines.size() + 1,
                              "the commands after the tool that never ran differ from those after a refused start");
                bool said = false;
                for (const auto& message : run.messages)
                    said = said || message.field0.find(u" could not be let run: ResumeThread failed with error 5, and "
                                                       u"it was stopped") != Text::npos;
                verdict.Holds(said, "no line says that the tool could not be let run");
            } else if (function == "MsiGetMode" && !AnswersTrue(c, journal[at].argument)) {
                verdict.Same(run, clean_);  // it answers false all the same
            } else if (function == "MsiGetMode") {
                // A run mode that cannot be told counts as immediate: the value
                // read stays as it is, with no line about the machine's value.
                Text property;
                for (std::size_t i = at; i-- > 0;)
                    if (journal[i].function == "MsiGetPropertyW") {
                        property = journal[i].argument;
                        break;
                    }
                const Text machineLine = property + u" is not readable in a deferred action; ";
                for (const auto& message : run.messages)
                    verdict.Holds(message.field0.rfind(machineLine, 0) != 0,
                                  "the machine's value of " + sim::Narrow(property) + " was used");
                if (clean_.result == win::ErrorSuccess) verdict.Result(run.result, win::ErrorSuccess);
                verdict.Holds(!HasType(run.messages, ErrorWithIcon) || HasType(clean_.messages, ErrorWithIcon),
                              "an error report came");
            } else if ((function == "CreateFileW" && journal[at].argument != u"NUL") ||
                       function == "GetFileInformationByHandle" || function == "FindFirstFileW" ||
                       function == "FindNextFileW") {
                // The link check before a cacls command cannot tell whether a
                // path is a link: that command is not run, which counts as the
                // tool's failure under the policy.
                bool said = false;
                for (const auto& message : run.messages)
                    said = said || message.field0.find(u" is a link could not be checked (error ") != Text::npos;
                verdict.Holds(said, "no line says that a path could not be checked for a link");
                if (FailsOnTools(c)) {
                    verdict.Result(run.result, win::ErrorInstallFailure);
                    verdict.CommandLines(run.commandLines, Prefix(clean_.commandLines, startsBefore));
                } else {
                    verdict.Result(run.result, clean_.result);
                    verdict.Holds(run.commandLines.size() + 1 == clean_.commandLines.size(),
                                  "not exactly the one command was left out");
                }
            } else if (function == "GetServiceKeyNameW" || function == "Sleep" || function == "FindClose") {
                // No display name to go by: the name is taken as the key name,
                // as it already was. A wait or a search's end changes nothing.
                verdict.Same(run, clean_);
            } else if (function == "TerminateJobObject" || function == "TerminateProcess") {
                // The tool is stopped alone, or not at all: a line says so; the
                // action ends as it would have.
                verdict.Result(run.result, clean_.result);
                verdict.CommandLines(run.commandLines, clean_.commandLines);
                const Text said = function == "TerminateJobObject" ? Text(u"TerminateJobObject failed with error 5")
                                                                   : Text(u"could not be stopped (error 5)");
                bool saidIt = false;
                for (const auto& message : run.messages) saidIt = saidIt || message.field0.find(said) != Text::npos;
                verdict.Holds(saidIt, "no line says: " + sim::Narrow(said));
            } else if (function == "CreatePipe" || function == "SetHandleInformation" ||
                       function == "CreateFileW" || function == "InitializeProcThreadAttributeList" ||
                       function == "UpdateProcThreadAttribute") {
                // No capture for this tool: it starts as before, one line says why.
                verdict.RunnerLinesOnly(run, clean_);
                bool said = false;
                for (const auto& message : run.messages)
                    said = said || (message.field0.rfind(u"The output of ", 0) == 0 &&
                                    message.field0.find(u": " + Widen(function) + u" failed with error " +
                                                        Widen(std::to_string(error))) != Text::npos);
                verdict.Holds(said, "no line says that the output is not captured");
            } else if (function == "MultiByteToWideChar" || function == "Wow64DisableWow64FsRedirection" ||
                       function == "Wow64RevertWow64FsRedirection") {
                // Decoded one character at a time; or the tool started with redirection on.
                verdict.Same(run, clean_);
            } else if (function == "WaitForSingleObject" || function == "PeekNamedPipe" ||
                       function == "ReadFile" || function == "GetExitCodeProcess") {
                // Output or the exit code may be lost from the log; nothing else
                // changes, unless the package chose to fail on a tool whose exit
                // code is not known: then the action stops after that tool.
                if (FailsOnTools(c) && run.result == win::ErrorInstallFailure &&
                    EndsWithToolFailure(c, run.messages, u"is not known")) {
                    verdict.Result(run.result, win::ErrorInstallFailure);
                    verdict.Holds(EndsWithToolFailure(c, run.messages, u"is not known"),
                                  "no error names the tool whose exit code is not known");
                    verdict.CommandLines(run.commandLines, Prefix(clean_.commandLines, startsBefore));
                } else {
                    // StartRequiredServices' line about a service that does not
                    // run names net's exit code, or that it is not known.
                    verdict.RunnerLinesOnly(run, WithNetExitCodeUnknown(clean_, run));
                }
            } else if (function == "FindFirstFileW") {
                // Under "fail", ConfigureSecurity looks for each target first; a
                // search that fails without saying the target is missing leaves
                // it to cacls, as when it is there.
                verdict.Same(run, clean_);
            } else if (function == "FormatMessageW") {
                // A failed start's line loses the error's text; nothing else changes.
                verdict.RunnerLinesOnly(run, clean_);
            } else if (function == "CloseServiceHandle") {
                verdict.Same(run, clean_);
            } else if (function == "OpenSCManagerW" || function == "OpenServiceW" || function == "QueryServiceStatus") {
                // The service manager cannot say that the service runs: the log
                // says what it said instead, and under "fail" the action fails.
                const Text state = error == win::ErrorServiceDoesNotExist
                                       ? Text(u"not installed")
                                       : u"in an unknown state (error " + Widen(std::to_string(error)) + u")";
                bool said = false;
                for (const auto& message : run.messages)
                    said = said || message.field0.find(u" and the service is " + state) != Text::npos;
                verdict.Holds(said, "no line names the service's state: " + sim::Narrow(state));
                verdict.Messages(Prefix(run.messages, messagesBefore), Prefix(clean_.messages, messagesBefore));
                verdict.CommandLines(run.commandLines, clean_.commandLines);
                if (FailsOnTools(c)) {
                    verdict.Result(run.result, win::ErrorInstallFailure);
                    verdict.Holds(EndsWithToolFailure(c, run.messages, state), "no error names the service's state");
                } else {
                    verdict.Result(run.result, clean_.result);
                    verdict.Holds(Types(run.messages) == Types(clean_.messages), "other messages shown");
                }
            } else if (function == "MsiGetProductInfoW") {
                // No install location: an empty INSTALL_PATH, the query's error in the log.
                verdict.Result(run.result, win::ErrorSuccess);
                verdict.Writes(run.writes, {{u"INSTALL_PATH", u""}, {u"GoConfig", u"0"}});
                verdict.Messages(run.messages, {{win::InstallMessageInfo,
                                                 u"Getting INSTALLPROPERTY_INSTALLLOCATION returned value: " +
                                                     Widen(std::to_string(error)),
                                                 {}}});
            } else if (function == "GetStringTypeW") {
                // A character the platform cannot classify is kept, not trimmed.
                verdict.Result(run.result, clean_.result);
                verdict.Messages(OfOtherTypes(run.messages, win::InstallMessageInfo),
                                 OfOtherTypes(clean_.messages, win::InstallMessageInfo));
                verdict.Holds(run.commandLines.size() == clean_.commandLines.size(), "a command was lost");
            } else {
                // A string-table block that cannot be had: the string is missing. Only
                // a lost size leaves room for the English fallback.
                const Lookup lookup = LookupAt(journal, at);
                const bool lost = !(function == "SizeofResource" && lookup.chosen);
                const bool warningLost =
                    lost && lookup.block == Widen(std::to_string(ServiceStartFailedBlock));
                const bool nameLost = lost && lookup.block == Widen(std::to_string(ServiceNameBlock));
                if (nameLost && FailsOnTools(c)) {
                    // net start "" starts no service: under "fail" the action fails.
                    verdict.Result(run.result, win::ErrorInstallFailure);
                    verdict.Holds(EndsWithToolFailure(c, run.messages, u"the service is not installed"),
                                  "no error says that the service is not installed");
                } else if (warningLost && HasType(clean_.messages, WarningWithIcon)) {
                    // The warning cannot be built: StartRequiredServices ends silently.
                    verdict.Result(run.result, win::ErrorInstallFailure);
                    verdict.Messages(run.messages, Prefix(clean_.messages, messagesBefore));
                    verdict.Writes(run.writes, Prefix(clean_.writes, writesBefore));
                } else {
                    // The texts change with the string; what is shown and written does not.
                    verdict.Result(run.result, clean_.result);
                    verdict.Holds(Types(run.messages) == Types(clean_.messages), "other messages shown");
                    verdict.Holds(Names(run.writes) == Names(clean_.writes), "other properties written");
                }
                verdict.Holds(run.commandLines.size() == clean_.commandLines.size(), "a command was lost");
            }
            std::ostringstream what;
            what << "call " << at + 1 << " " << function << "(" << sim::Narrow(journal[at].argument)
                 << ") failing with " << error;
            Record(what.str(), verdict);
        }
    }
}

// --- Allocation faults ---

TEST_P(FaultSweepTest, EveryAllocationFailingEndsWith1603AndLeaksNothing) {
    const SweepCase& c = GetParam();
    const auto [allocations, released] = CleanRunAllocations(c);
    ASSERT_EQ(allocations, released) << "a clean run keeps memory";
    const std::optional<std::size_t> cleanReportStart = CleanReportStart();
    // The account lookups start after the last property that precedes them.
    std::size_t accountsFrom = clean_.journal.size() + 1;
    for (std::size_t i = 0; i < clean_.journal.size(); ++i)
        if (clean_.journal[i].function == "AllocateAndInitializeSid") {
            accountsFrom = CountBefore(clean_.journal, i, "MsiSetPropertyW");
            break;
        }

    for (std::size_t k = 1; k <= allocations; ++k) {
        ++totals.allocationFaults;
        sim::Windows w;
        Verdict verdict;
        const std::uint32_t result = RunWithAllocationFailing(c, k, w, verdict);
        verdict.Result(result, win::ErrorInstallFailure);

        // What the body did before the allocation failed stays; then at most the report.
        const std::size_t calls = hook.callsAtFailure;
        const std::size_t messagesBefore = CountBefore(clean_.journal, calls, "MsiProcessMessage");
        const auto before = Prefix(clean_.messages, messagesBefore);
        std::vector<sim::Message> reports(w.messages.begin() + static_cast<std::ptrdiff_t>(std::min(messagesBefore, w.messages.size())),
                                          w.messages.end());
        verdict.Messages(Prefix(w.messages, messagesBefore), before);
        verdict.Writes(Prefix(w.propertyWrites, CountBefore(clean_.journal, calls, "MsiSetPropertyW")),
                       Prefix(clean_.writes, CountBefore(clean_.journal, calls, "MsiSetPropertyW")));
        std::vector<Text> started;
        for (const auto& start : w.starts) started.push_back(start.commandLine);
        verdict.CommandLines(started, Prefix(clean_.commandLines, CountBefore(clean_.journal, calls, "CreateProcessW")));

        if (c.silentOnOtherFailures) {
            verdict.Messages(reports, {});
        } else {
            const bool accountBlock = CountBefore(clean_.journal, calls, "MsiSetPropertyW") >= accountsFrom;
            const bool lookupReport = reports.size() == 1 && reports[0].type == ErrorWithIcon &&
                                      reports[0].field0.rfind(u"Error in function Lookup Users: ", 0) == 0;
            // Memory for the report itself can run out: then the 1603 alone remains.
            const bool mayLoseReport = cleanReportStart && calls == *cleanReportStart;
            if (!(accountBlock && lookupReport) && !(mayLoseReport && reports.empty()))
                verdict.Messages(reports, {{ErrorWithIcon, Report(c.reportName, OutOfMemory), {}}});
        }
        Record("allocation " + std::to_string(k) + " of " + std::to_string(allocations) + " failing", verdict);
    }
}

// --- The actions and their set-ups ---

SetUp Properties(std::map<Text, Text> properties) {
    return [properties](sim::Windows& w) {
        for (const auto& [name, value] : properties) w.properties[name] = value;
    };
}

SetUp Then(SetUp first, SetUp second) {
    return [first, second](sim::Windows& w) {
        first(w);
        second(w);
    };
}

SetUp IisVersion(const Text& version, std::uint32_t type = win::RegSz) {
    return [version, type](sim::Windows& w) {
        w.environment[u"MINOR"] = u"5";
        w.SetString(View::Registry32, InetStp, u"VersionString", version, type);
    };
}

SetUp AllComponents() {
    return [](sim::Windows& w) {
        for (const char16_t* name : {u"Metabase", u"WMICompatibility", u"LegacyScripts", u"ASPNET"})
            w.SetDwordBoth(InetStpComponents, name, 1);
        w.SetDwordBoth(Subcomponents, u"iis_common", 1);
        w.SetDwordBoth(Subcomponents, u"iis_www", 1);
        w.SetString(View::Registry32, AspNet20, u"AssemblyVersion", u"2.0.0.0");
    };
}

const SetUp InstallFolders = Properties({{u"ProgramFilesFolder", u"C:\\Program Files (x86)\\"},
                                         {u"WindowsFolder", u"C:\\Windows\\"},
                                         {u"WindowsVolume", u"C:\\"}});

SetUp Removal(const Text& location) {
    return [location](sim::Windows& w) {
        w.properties[u"REMOVE"] = u"ALL";
        w.properties[u"ProductCode"] = ProductCode;
        if (!location.empty()) w.installLocations[ProductCode] = location;
    };
}

SetUp French() {
    return [](sim::Windows& w) { w.uiLanguage = 0x040C; };
}

// Tools that print two lines (the second in two writes) and end with 1.
SetUp Talking() {
    return [](sim::Windows& w) {
        w.tools = [](const sim::ProcessStart&) { return sim::Tool({"first line\r\nsecond ", "line\r\n"}, 1); };
    };
}

// Tools that print one line and end with `exitCode`.
// ConfigureSecurity's six targets under C:\App and C:\Windows, there: under
// "fail" a missing one would be skipped.
SetUp TargetsThere() {
    return [](sim::Windows& w) {
        for (const Text& folder :
             {Text(u"C:\\App"), Text(u"C:\\App\\Web Files"), Text(u"C:\\App\\Web Files\\Config"), Text(u"C:\\Windows"),
              Text(u"C:\\Windows\\Microsoft.NET"), Text(u"C:\\Windows\\Microsoft.NET\\Framework64"),
              Text(u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319"),
              Text(u"C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\Temporary ASP.NET Files")})
            if (!w.Exists(folder)) w.AddFolder(folder);
        w.AddFile(u"C:\\App\\web.config");
        w.AddFile(u"C:\\App\\Web Files\\Config\\ServiceConfig.xml");
    };
}

SetUp Exiting(std::uint32_t exitCode) {
    return [exitCode](sim::Windows& w) {
        w.tools = [exitCode](const sim::ProcessStart&) { return sim::Tool({"said\r\n"}, exitCode); };
    };
}

SetUp ServiceStopped() {
    return [](sim::Windows& w) { w.services[u"Quorvane Authentication Service 9"].state = win::ServiceStopped; };
}

// The fields an action takes, then the policy field as the include appends it.
Text FailData(const Text& fields) {
    return fields.empty() ? Text(u"BRENNOWICK_TOOL_FAILURES=fail") : fields + u"|BRENNOWICK_TOOL_FAILURES=fail";
}

// APPCMD runs until it is stopped, with a child that holds its output, past
// a time limit of one second.
SetUp PastTheLimit(const Text& policy) {
    return [policy](sim::Windows& w) {
        w.properties[u"CustomActionData"] = u"C:\\Windows|BRENNOWICK_TOOL_FAILURES=" + policy + u"|BRENNOWICK_TOOL_TIMEOUT=1";
        w.properties[u"IS_OS_64BIT"] = u"1";
        w.tools = [](const sim::ProcessStart&) {
            sim::SimulatedTool tool = sim::Tool({"working\r\n"}, 0);
            tool.runsMilliseconds = sim::NeverEnds;
            tool.childKeepsOutputOpen = true;
            return tool;
        };
    };
}

SetUp NoStart() {
    return [](sim::Windows& w) { w.startResult = [](const sim::ProcessStart&) { return win::ErrorFileNotFound; }; };
}

// The action runs from the installation script, where Windows hides the properties.
SetUp Deferred(sim::RunMode mode) {
    return [mode](sim::Windows& w) { w.runMode = mode; };
}

SetUp Unanswered() {
    return [](sim::Windows& w) { w.answer = [](const sim::Message&) { return 0; }; };
}

const SetUp SecurityInputs = Properties({{u"CustomActionData", u"C:\\Program Files\\App\\|C:\\Windows\\"},
                                         {u"IS_OS_64BIT", u"1"},
                                         {u"USERS", u"Users"},
                                         {u"NETWORKSERVICE", u"NETWORK SERVICE"}});
// Fields ending in ideographic spaces, which only the platform classifies (at
// their front, an unclassified one would make the folder relative: refused).
const SetUp PaddedSecurityInputs = Properties({{u"CustomActionData", u"C:\\App\u3000|C:\\Windows\u3000\u3000"},
                                               {u"IS_OS_64BIT", u"0"},
                                               {u"USERS", u"Benutzer"},
                                               {u"NETWORKSERVICE", u"NETZWERKDIENST"}});

SweepCase Detection(const char* name, Action action, const char16_t* reportName, SetUp setUp) {
    return {name, action, reportName, false, true, std::move(setUp)};
}
SweepCase Configuration(const char* name, Action action, const char16_t* reportName, SetUp setUp) {
    return {name, action, reportName, false, false, std::move(setUp)};
}

INSTANTIATE_TEST_SUITE_P(
    Actions, FaultSweepTest,
    ::testing::Values(
        Detection("FindIIS/Present", &FindIIS, u"FindIIS", IisVersion(u"Version 7.5")),
        Detection("FindIIS/Absent", &FindIIS, u"FindIIS", [](sim::Windows&) {}),
        Detection("CheckIfIIS7/Text", &CheckIfIIS7, u"CheckIfIIS7", IisVersion(u"Version 7.5")),
        Detection("CheckIfIIS7/Expanded", &CheckIfIIS7, u"CheckIfIIS7", IisVersion(u"Version 7.%MINOR%", win::RegExpandSz)),
        Detection("CheckIISComponents/32-bit", &CheckIISComponents, u"CheckIISComponents",
                  Then(AllComponents(), Properties({{u"IS_OS_64BIT", u"0"}}))),
        Detection("CheckIISComponents/64-bit", &CheckIISComponents, u"CheckIISComponents",
                  Then(AllComponents(), Properties({{u"IS_OS_64BIT", u"1"}}))),
        Detection("CheckIIS7CompatibilityComponents/32-bit", &CheckIIS7CompatibilityComponents,
                  u"CheckIIS7CompatibilityComponents", AllComponents()),
        Detection("CheckIIS7CompatibilityComponents/64-bit", &CheckIIS7CompatibilityComponents,
                  u"CheckIIS7CompatibilityComponents", Then(AllComponents(), Properties({{u"IS_OS_64BIT", u"1"}}))),
        Configuration("InitializeProperties/Install", &InitializeProperties, u"InitializeProperties", InstallFolders),
        Configuration("InitializeProperties/InstallFrench", &InitializeProperties, u"InitializeProperties",
                      Then(InstallFolders, French())),
        Configuration("InitializeProperties/ThirdLookupFails", &InitializeProperties, u"InitializeProperties",
                      Then(InstallFolders, [](sim::Windows& w) { w.accounts["S-1-5-32-544"].failWith = 1332; })),
        Configuration("InitializeProperties/Removal", &InitializeProperties, u"InitializeProperties",
                      Removal(u"C:\\Program Files\\App\\")),
        Configuration("InitializeProperties/RemovalLongLocation", &InitializeProperties, u"InitializeProperties",
                      Removal(u"C:\\" + Text(300, u'l'))),
        Configuration("InitializeProperties/RemovalUnknownProduct", &InitializeProperties, u"InitializeProperties",
                      Removal(u"")),
        Configuration("ConfigureASPNETOnIIS/64-bit", &ConfigureASPNETOnIIS, u"SetIIS7To32BitOn64",
                      Then(Properties({{u"CustomActionData", u"C:\\Windows\\"}, {u"IS_OS_64BIT", u"1"}}), Talking())),
        Configuration("ConfigureASPNETOnIIS/Native64", &ConfigureASPNETOnIIS, u"SetIIS7To32BitOn64",
                      Then(Properties({{u"CustomActionData", u"C:\\Windows\\"}, {u"IS_OS_64BIT", u"1"}}),
                           [](sim::Windows& w) { w.wow64Process = false; })),
        Configuration("ConfigureASPNETOnIIS/32-bit", &ConfigureASPNETOnIIS, u"SetIIS7To32BitOn64",
                      Properties({{u"CustomActionData", u"C:\\Windows\\"}, {u"IS_OS_64BIT", u"0"}})),
        Configuration("ConfigureASPNETOnIIS64/64-bit", &ConfigureASPNETOnIIS64, u"SetIIS7To32BitOn64",
                      Properties({{u"CustomActionData", u"C:\\Win dows"}, {u"IS_OS_64BIT", u"1"}})),
        Configuration("ConfigureASPNETOnIIS64/32-bit", &ConfigureASPNETOnIIS64, u"SetIIS7To32BitOn64",
                      Properties({{u"CustomActionData", u"C:\\Windows\\"}})),
        Configuration("ConfigureSecurity/64-bit", &ConfigureSecurity, u"ConfigureSecurity", Then(SecurityInputs, Talking())),
        // Windows Server 2003: no handle list for the tools.
        Configuration("ConfigureSecurity/NoHandleList", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(SecurityInputs, Then(Talking(), [](sim::Windows& w) { w.attributeListFunctions = false; }))),
        Configuration("ConfigureSecurity/PaddedFields", &ConfigureSecurity, u"ConfigureSecurity", PaddedSecurityInputs),
        Configuration("ConfigureSecurity/QuotationMark", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(SecurityInputs, Properties({{u"USERS", u"Users\" /T"}}))),
        Configuration("ConfigureSecurity/RelativeFolder", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(SecurityInputs, Properties({{u"CustomActionData", u"Web|C:\\Windows\\"}}))),
        // Immediate, without InitializeProperties: the names come from the machine.
        Configuration("ConfigureSecurity/ImmediateNoAccounts", &ConfigureSecurity, u"ConfigureSecurity",
                      Properties({{u"CustomActionData", u"\\\\server\\share\\|C:\\Windows\\"}})),
        Configuration("ConfigureSecurity/ImmediateLookupFails", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(Properties({{u"CustomActionData", u"C:\\App|C:\\Windows\\"}}),
                           [](sim::Windows& w) { w.accounts["S-1-5-32-545"].failWith = 1332; })),
        Configuration("ConfigureASPNETOnIIS64/RelativeFolder", &ConfigureASPNETOnIIS64, u"SetIIS7To32BitOn64",
                      Properties({{u"CustomActionData", u"Windows"}, {u"IS_OS_64BIT", u"1"}})),
        Configuration("ConfigureSecurity/Deferred", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(Properties({{u"CustomActionData", u"C:\\App|C:\\Windows\\"}}), Deferred(RunMode::Deferred))),
        Configuration("ConfigureSecurity/DeferredLookupFails", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(Properties({{u"CustomActionData", u"C:\\App|C:\\Windows\\"}}),
                           Then(Deferred(RunMode::Commit), [](sim::Windows& w) { w.accounts["S-1-5-20"].failWith = 1332; }))),
        Configuration("ConfigureASPNETOnIIS/Deferred", &ConfigureASPNETOnIIS, u"SetIIS7To32BitOn64",
                      Then(Properties({{u"CustomActionData", u"C:\\Windows\\"}}), Deferred(RunMode::Deferred))),
        Configuration("ConfigureASPNETOnIIS64/Rollback32", &ConfigureASPNETOnIIS64, u"SetIIS7To32BitOn64",
                      Then(Properties({{u"CustomActionData", u"C:\\Windows\\"}}),
                           Then(Deferred(RunMode::Rollback),
                                [](sim::Windows& w) { w.nativeArchitecture = win::ProcessorArchitectureIntel; }))),
        SweepCase{"StartRequiredServices/Started", &StartRequiredServices, u"StartRequiredServices", true, false,
                  [](sim::Windows&) {}},
        SweepCase{"StartRequiredServices/NetRefuses", &StartRequiredServices, u"StartRequiredServices", true, false,
                  Talking()},
        SweepCase{"StartRequiredServices/NotStartedUnanswered", &StartRequiredServices, u"StartRequiredServices",
                  true, false, Then(NoStart(), Unanswered())},
        SweepCase{"StartRequiredServices/NotStartedFrench", &StartRequiredServices, u"StartRequiredServices", true,
                  false, Then(NoStart(), French())},
        // The package's tool-failure policy, "fail": tools that succeed, a tool
        // that fails, a value that is refused.
        Configuration("ConfigureSecurity/Fail", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(SecurityInputs, Then(Properties({{u"CustomActionData", FailData(u"C:\\App\\|C:\\Windows\\")}}),
                                                Then(TargetsThere(), Exiting(0))))),
        Configuration("ConfigureSecurity/FailingTool", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(SecurityInputs, Then(Properties({{u"CustomActionData", FailData(u"C:\\App|C:\\Windows")}}),
                                                Then(TargetsThere(), Exiting(1332))))),
        Configuration("ConfigureSecurity/RefusedPolicy", &ConfigureSecurity, u"ConfigureSecurity",
                      Then(SecurityInputs, Properties({{u"CustomActionData",
                                                        u"C:\\App|C:\\Windows|BRENNOWICK_TOOL_FAILURES=stop"}}))),
        Configuration("ConfigureASPNETOnIIS/Fail", &ConfigureASPNETOnIIS, u"SetIIS7To32BitOn64",
                      Then(Properties({{u"CustomActionData", FailData(u"C:\\Windows")}, {u"IS_OS_64BIT", u"1"}}),
                           Exiting(0))),
        Configuration("ConfigureASPNETOnIIS64/FailingTool", &ConfigureASPNETOnIIS64, u"SetIIS7To32BitOn64",
                      Then(Properties({{u"CustomActionData", FailData(u"C:\\Windows")}, {u"IS_OS_64BIT", u"1"}}),
                           Exiting(1168))),
        SweepCase{"StartRequiredServices/Fail", &StartRequiredServices, u"StartRequiredServices", true, false,
                  Then(Properties({{u"CustomActionData", FailData(u"")}}), Talking())},
        SweepCase{"StartRequiredServices/FailNotRunning", &StartRequiredServices, u"StartRequiredServices", true,
                  false, Then(Properties({{u"CustomActionData", FailData(u"")}}), ServiceStopped())},
        SweepCase{"StartRequiredServices/FailNotStarted", &StartRequiredServices, u"StartRequiredServices", true,
                  false, Then(Properties({{u"CustomActionData", FailData(u"")}}), NoStart())},
        SweepCase{"StartRequiredServices/LogMissing", &StartRequiredServices, u"StartRequiredServices", true, false,
                  [](sim::Windows& w) { w.services.clear(); }},
        // A tool stopped at the package's time limit: with its job, or (a
        // Windows before 8 whose installer runs in a job) alone.
        Configuration("ConfigureASPNETOnIIS64/TimeLimitFail", &ConfigureASPNETOnIIS64, u"SetIIS7To32BitOn64",
                      PastTheLimit(u"fail")),
        Configuration("ConfigureASPNETOnIIS64/TimeLimitAlone", &ConfigureASPNETOnIIS64, u"SetIIS7To32BitOn64",
                      Then(PastTheLimit(u"log"), [](sim::Windows& w) { w.jobsNest = false; }))),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '/' || ch == '-') ch = '_';
        return name;
    });

}  // namespace

// --- The machine-state actions under every fault ---
//
// Save may fail only where its record cannot be had (a property, the
// system's Windows folder, the record file): with one report under its name
// and 1603, no partial file left.
// Every other fault (an access list, a folder, the pool's tool, the service
// manager) is logged and Save still writes its record. Restore and Forget
// never fail: every fault ends with 0. No run leaves a handle or memory.
namespace {

constexpr const char16_t* StateProductCode = u"{6F1C2B3A-1111-4222-8333-944455556666}";
const Text StateRecord = u"C:\\Windows\\Installer\\" + Text(StateProductCode) + u".brennowick-state";
const Text StateApp = u"C:\\App";

void StateMachine(sim::Windows& w) {
    w.AddFolder(StateApp, {u"A;OICI;FA;;;BA"});
    w.AddFile(StateApp + u"\\web.config");
    w.AddFolder(StateApp + u"\\Web Files");
    w.AddFile(StateApp + u"\\Web Files\\index.htm");
    w.AddFolder(StateApp + u"\\Web Files\\Config");
    w.AddFile(StateApp + u"\\Web Files\\Config\\ServiceConfig.xml", {u"A;;FA;;;SY"}, true);
    w.AddFolder(u"C:\\Windows", {u"A;OICI;FA;;;SY"}, true);
    w.AddFolder(u"C:\\Windows\\Installer");
    w.properties[u"ProductCode"] = StateProductCode;
    w.services[u"Quorvane Authentication Service 9"].state = win::ServiceStopped;
    w.tools = [&w](const sim::ProcessStart& start) {
        if (start.commandLine.find(u"list apppool") != Text::npos) return sim::Tool({"true\r\n"}, 0);
        if (start.commandLine.rfind(u"net stop", 0) == 0)
            w.services[u"Quorvane Authentication Service 9"].state = win::ServiceStopped;
        return sim::Tool({}, 0);
    };
}

// A record as Save writes it, with the machine changed afterwards.
void SavedAndChanged(sim::Windows& w) {
    StateMachine(w);
    w.runMode = RunMode::Deferred;
    w.properties[u"CustomActionData"] = StateApp + u"|C:\\Windows\\|";
    SaveMachineState(sim::Windows::Session);
    w.SetExplicitAces(StateApp, {u"A;OICI;FA;;;NS"});
    w.services[u"Quorvane Authentication Service 9"].state = win::ServiceRunning;
    w.messages.clear();
    w.journal.clear();
    w.starts.clear();
    w.running.clear();
    w.processStartOf.clear();
    w.callsMade = 0;
}

struct StateCase {
    const char* name;
    Action action;
    bool mayFail;  // Save
    SetUp setUp;
    friend void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }
};

// Save fails on a record it cannot write, and on an earlier record it
// cannot delete (which must never be applied for this installation).
const std::set<std::string> RecordCalls = {"CreateFileW", "WriteFile", "FlushFileBuffers", "MoveFileExW",
                                           "DeleteFileW", "GetSystemWindowsDirectoryW"};

class MachineStateFaultSweep : public ::testing::TestWithParam<StateCase> {};

TEST_P(MachineStateFaultSweep, EveryPlatformCallAndAllocationFailingEndsBounded) {
    const StateCase& c = GetParam();
    std::vector<sim::Call> journal;
    {
        sim::Windows w;
        c.setUp(w);
        ASSERT_EQ(c.action(sim::Windows::Session), 0u);
        journal = w.journal;
    }
    std::size_t faults = 0;
    for (std::size_t at = 0; at < journal.size(); ++at) {
        const std::string& function = journal[at].function;
        std::vector<std::uint32_t> ways = {0};
        if (const auto found = FailureWays().find(function); found != FailureWays().end() && !found->second.empty())
            ways = found->second;
        for (const std::uint32_t error : ways) {
            ++faults;
            sim::Windows w;
            c.setUp(w);
            w.failCallNumber = w.callsMade + at + 1;
            w.injectedError = error;
            const std::uint32_t result = c.action(sim::Windows::Session);
            Verdict verdict;
            Outcome outcome;
            outcome.openHandles = w.OpenHandleCount();
            outcome.openHandleReport = w.OpenHandleReport();
            verdict.Released(outcome);
            verdict.Holds(w.hangs == 0, "the installation would hang");
            verdict.Holds(!w.Exists(StateRecord + u".partial"), "a partial record stays");
            if (!c.mayFail) {
                verdict.Result(result, 0);
            } else if (result != 0) {
                verdict.Result(result, win::ErrorInstallFailure);
                verdict.Holds(function == "MsiGetPropertyW" || RecordCalls.count(function) != 0,
                              "Save failed on a fault it can do without");
                verdict.Holds(!w.messages.empty() && w.messages.back().type == ErrorWithIcon &&
                                  w.messages.back().field0.rfind(u"Error in function SaveMachineState: ", 0) == 0,
                              "no report under SaveMachineState ends the run");
            } else {
                verdict.Holds(w.Exists(StateRecord), "Save succeeded without a record");
            }
            std::ostringstream what;
            what << "call " << at + 1 << " " << function << "(" << sim::Narrow(journal[at].argument)
                 << ") failing with " << error;
            if (!verdict.Problems().empty()) ADD_FAILURE() << c.name << ": " << what.str() << verdict.Problems();
        }
    }
    // Allocations: the library's own, counted from the action's start.
    const auto [allocations, released] = CleanRunAllocations(c);
    ASSERT_EQ(allocations, released) << "a clean run keeps memory";
    for (std::size_t k = 1; k <= allocations; ++k) {
        sim::Windows w;
        Verdict verdict;
        const std::uint32_t result = RunWithAllocationFailing(c, k, w, verdict);
        verdict.Holds(!w.Exists(StateRecord + u".partial"), "a partial record stays");
        verdict.Result(result, c.mayFail && result != 0 ? win::ErrorInstallFailure : 0);
        if (!verdict.Problems().empty())
            ADD_FAILURE() << c.name << ": allocation " << k << " of " << allocations << " failing" << verdict.Problems();
    }
    std::printf("%s: %zu platform faults, %zu allocation faults\n", c.name, faults, allocations);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, MachineStateFaultSweep,
    ::testing::Values(
        StateCase{"SaveMachineState/64-bit", &SaveMachineState, true,
                  [](sim::Windows& w) {
                      StateMachine(w);
                      w.runMode = RunMode::Deferred;
                      w.properties[u"CustomActionData"] = StateApp + u"|C:\\Windows\\|";
                  }},
        StateCase{"RestoreMachineState/Rollback", &RestoreMachineState, false,
                  [](sim::Windows& w) {
                      SavedAndChanged(w);
                      w.runMode = RunMode::Rollback;
                      w.properties[u"CustomActionData"] = u"C:\\Windows\\";
                  }},
        StateCase{"ForgetMachineState/Commit", &ForgetMachineState, false,
                  [](sim::Windows& w) {
                      SavedAndChanged(w);
                      w.runMode = RunMode::Commit;
                      w.properties[u"CustomActionData"] = u"C:\\Windows\\|" + Text(StateProductCode);
                  }}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '/' || ch == '-') ch = '_';
        return name;
    });

}  // namespace
