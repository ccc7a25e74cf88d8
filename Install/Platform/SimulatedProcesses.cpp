// The processes of the simulated Windows: starts with their handle
// inheritance, the tools that run, waits, exit codes, handles, the thread's
// WoW64 file-system redirection and its last error.
#include "SimulatedInternals.h"

#include <algorithm>
#include <string>

namespace win {

using sim::Active;
using sim::Text;

namespace {

// The handles a new process inherits, or false when Windows refuses the start
// (an inherit list naming a handle that is not open or not inheritable).
bool InheritedHandles(sim::Windows& w, bool inheritHandles, std::uint32_t creationFlags,
                      const StartupInfo& startup, std::vector<std::uintptr_t>& inherited,
                      bool& listGiven) {
    listGiven = false;
    if (!inheritHandles) return true;
    // Windows reads the attribute list only from a STARTUPINFOEXW, and only
    // when the creation flags say that it is one.
    if ((creationFlags & ExtendedStartupInfoPresent) != 0 && startup.attributeList != nullptr) {
        const auto list = w.attributeLists.find(startup.attributeList);
        if (list == w.attributeLists.end() || !list->second.initialized) return false;
        if (list->second.handles != nullptr) {
            listGiven = true;
            for (std::size_t i = 0; i < list->second.handleCount; ++i) {
                const std::uintptr_t raw = sim::Raw(list->second.handles[i]);
                const auto file = w.openFiles.find(raw);
                if (file == w.openFiles.end() || !file->second.inheritable) return false;
                inherited.push_back(raw);
            }
            return true;
        }
    }
    for (const auto& [raw, file] : w.openFiles)
        if (file.inheritable) inherited.push_back(raw);
    return true;
}

std::string Standard(const sim::Windows& w, const StartupInfo& startup, Handle handle,
                     const std::vector<std::uintptr_t>& inherited) {
    if ((startup.flags & StartfUseStdHandles) == 0) return "none";
    const std::uintptr_t raw = sim::Raw(handle);
    const bool passed = std::find(inherited.begin(), inherited.end(), raw) != inherited.end();
    return passed ? w.Describe(raw) : "not inherited: " + w.Describe(raw);
}

sim::Windows::RunningTool* ToolOf(sim::Windows& w, Handle process) {
    const auto found = w.processStartOf.find(sim::Raw(process));
    if (found == w.processStartOf.end() || !w.openProcesses.count(found->first)) return nullptr;
    return &w.running[found->second];
}

}  // namespace

bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                    std::uint32_t creationFlags, const void* environment,
                    const char16_t* currentDirectory, const StartupInfo& startup,
                    ProcessInformation* information) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    *information = ProcessInformation{};
    sim::ProcessStart start;
    if (applicationName) start.applicationName = Text(applicationName);
    start.commandLine = sim::Copy(commandLine);
    start.inheritHandles = inheritHandles;
    start.creationFlags = creationFlags;
    start.environmentGiven = environment != nullptr;
    if (currentDirectory) start.currentDirectory = Text(currentDirectory);
    start.startup = startup;
    start.redirectionDisabled = w.redirectionDisabled;
    if (w.Enter("CreateProcessW", start.commandLine)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorFileNotFound;
        return false;
    }
    std::vector<std::uintptr_t> inherited;
    if (!InheritedHandles(w, inheritHandles, creationFlags, startup, inherited,
                          start.handleListGiven)) {
        w.lastError = ErrorInvalidParameter;
        return false;
    }
    // Windows refuses a command line of 32,767 characters or more with 206
    // before it looks for the program; Wine starts one of any length.
    if (commandLine != nullptr && start.commandLine.size() >= 32767) {
        w.lastError = ErrorFilenameExcedRange;
        return false;
    }
    if (const std::uint32_t refused = w.startResult ? w.startResult(start) : 0; refused != 0) {
        w.lastError = refused;
        return false;
    }
    // CreateProcessW may write into the command line: make sure callers cope.
    if (commandLine != nullptr && commandLine[0] != u'\0') commandLine[0] = u'\0';
    for (const std::uintptr_t raw : inherited) start.inheritedHandles.push_back(w.Describe(raw));
    start.stdInput = Standard(w, startup, startup.stdInput, inherited);
    start.stdOutput = Standard(w, startup, startup.stdOutput, inherited);
    start.stdError = Standard(w, startup, startup.stdError, inherited);

    sim::Windows::RunningTool tool;
    if (w.tools) tool.tool = w.tools(start);
    // A pretended start (RunAction's dry run) starts nothing that could wait.
    tool.suspended = (creationFlags & CreateSuspended) != 0 && !w.pretendedStarts;
    const std::uintptr_t output = sim::Raw(startup.stdOutput);
    if ((startup.flags & StartfUseStdHandles) != 0 &&
        std::find(inherited.begin(), inherited.end(), output) != inherited.end() &&
        w.openFiles.at(output).kind == sim::Windows::FileKind::PipeWriteEnd) {
        tool.outputPipe = w.openFiles.at(output).pipe;
        w.pipes[*tool.outputPipe].toolHolds = true;
    }
    w.starts.push_back(start);
    w.running.push_back(tool);
    const std::uintptr_t process = w.nextHandle++;
    const std::uintptr_t thread = w.nextHandle++;
    w.openProcesses.insert(process);
    w.openThreads.insert(thread);
    w.processStartOf[process] = w.starts.size() - 1;
    information->process = Handle{process};
    information->thread = Handle{thread};
    information->processId = w.pretendedStarts ? 0 : static_cast<std::uint32_t>(process);
    information->threadId = static_cast<std::uint32_t>(thread);
    return true;
}

std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("WaitForSingleObject")) return WaitFailed;
    auto* tool = ToolOf(w, handle);
    if (tool == nullptr) {
        w.lastError = ErrorInvalidHandle;
        return WaitFailed;
    }
    auto& start = w.starts[w.processStartOf[sim::Raw(handle)]];
    start.waited = true;
    start.waitMilliseconds = milliseconds;
    // A stopped process that is not gone yet signals once it is.
    if (tool->stopped && w.clockMilliseconds < tool->goneAt) {
        const std::uint64_t left = tool->goneAt - w.clockMilliseconds;
        if (milliseconds != Infinite && milliseconds < left) {
            w.clockMilliseconds += milliseconds;
            return WaitTimeout;
        }
        w.clockMilliseconds = tool->goneAt;
        return WaitObject0;
    }
    // The time a tool that has written everything still runs, from now.
    const auto remaining = [&]() -> std::uint64_t {
        if (!tool->outputDone || tool->tool.runsMilliseconds == sim::NeverEnds) return tool->tool.runsMilliseconds;
        const std::uint64_t end = tool->outputDoneAt + tool->tool.runsMilliseconds;
        return end > w.clockMilliseconds ? end - w.clockMilliseconds : 0;
    };
    constexpr std::uint64_t Hang = 2 * 24 * 3600 * 1000ull;  // longer than any time limit
    if (milliseconds == Infinite) {
        while (!tool->ended) {
            if (tool->outputDone) {
                if (remaining() == sim::NeverEnds) {
                    ++w.hangs;  // a tool that never ends, waited for without limit
                    return WaitFailed;
                }
                w.clockMilliseconds += remaining();
            }
            if (!w.Step(*tool)) {
                ++w.hangs;  // the tool waits for room in a pipe that nobody reads
                return WaitFailed;
            }
        }
        return WaitObject0;
    }
    if (tool->outputDone && !tool->ended) {
        w.clockMilliseconds += std::min<std::uint64_t>(milliseconds, remaining());
        if (w.clockMilliseconds > Hang) {
            ++w.hangs;
            return WaitFailed;
        }
    }
    w.Step(*tool);
    return tool->ended ? WaitObject0 : WaitTimeout;
}

bool TerminateProcess(Handle process, std::uint32_t exitCode) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("TerminateProcess")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    auto* tool = ToolOf(w, process);
    if (tool == nullptr) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    if (!tool->tool.stoppable) {
        w.lastError = ErrorAccessDenied;
        return false;
    }
    if (!tool->ended) {
        w.StopTool(*tool, false);
        tool->tool.exitCode = exitCode;
    }
    return true;
}

std::uint32_t ResumeThread(Handle thread) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("ResumeThread")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return ResumeFailed;
    }
    // Each start's thread handle follows its process handle.
    const std::uintptr_t raw = sim::Raw(thread);
    const auto process = w.processStartOf.find(raw - 1);
    if (w.openThreads.count(raw) == 0 || process == w.processStartOf.end()) {
        w.lastError = ErrorInvalidHandle;
        return ResumeFailed;
    }
    auto& tool = w.running[process->second];
    const std::uint32_t count = tool.suspended ? 1 : 0;
    tool.suspended = false;
    return count;
}

std::uint32_t GetTickCount() noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("GetTickCount");  // it cannot fail
    return static_cast<std::uint32_t>(w.clockMilliseconds);
}

Handle CreateJobObjectW() noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("CreateJobObjectW")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNotEnoughMemory;
        return Handle{};
    }
    if (w.jobCreationFailsWith != 0) {
        w.lastError = w.jobCreationFailsWith;
        return Handle{};
    }
    const std::uintptr_t job = w.nextHandle++;
    w.openJobs[job];
    return Handle{job};
}

bool AssignProcessToJobObject(Handle job, Handle process) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("AssignProcessToJobObject")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    if (!w.jobsNest) {
        w.lastError = ErrorAccessDenied;
        return false;
    }
    const auto found = w.openJobs.find(sim::Raw(job));
    if (found == w.openJobs.end() || ToolOf(w, process) == nullptr) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    found->second.members.push_back(w.processStartOf[sim::Raw(process)]);
    return true;
}

bool TerminateJobObject(Handle job, std::uint32_t exitCode) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("TerminateJobObject")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return false;
    }
    const auto found = w.openJobs.find(sim::Raw(job));
    if (found == w.openJobs.end()) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    for (const std::size_t member : found->second.members)
        if (!w.running[member].tool.stoppable) {
            w.lastError = ErrorAccessDenied;
            return false;
        }
    // The job holds the tool and every process it started: the child that
    // kept its output open ends with it.
    for (const std::size_t member : found->second.members) {
        auto& tool = w.running[member];
        if (tool.ended && !(tool.outputPipe && w.pipes[*tool.outputPipe].childHolds)) continue;
        if (!tool.ended) tool.tool.exitCode = exitCode;
        const std::uint32_t code = tool.tool.exitCode;
        w.StopTool(tool, true);
        tool.tool.exitCode = code;
    }
    return true;
}

namespace {

// The job that a call on its handle acts on; none, with the last error set,
// when the call fails (injected, a handle that is no job, or `failsWith`).
sim::Windows::Job* JobOfCall(sim::Windows& w, const char* function, Handle job, std::uint32_t failsWith) {
    if (w.Enter(function)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorAccessDenied;
        return nullptr;
    }
    const auto found = w.openJobs.find(sim::Raw(job));
    const std::uint32_t error = found == w.openJobs.end() ? ErrorInvalidHandle : failsWith;
    if (error == 0) return &found->second;
    w.lastError = error;
    return nullptr;
}

}  // namespace

bool SetInformationJobObject(Handle job, const JobLimits& limits) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    sim::Windows::Job* found = JobOfCall(w, "SetInformationJobObject", job, w.jobLimitFailsWith);
    if (found == nullptr) return false;
    found->killOnClose = (limits.limitFlags & JobObjectLimitKillOnJobClose) != 0;
    return true;
}

bool QueryInformationJobObject(Handle job, JobAccounting* accounting) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const sim::Windows::Job* found = JobOfCall(w, "QueryInformationJobObject", job, w.jobQueryFailsWith);
    if (found == nullptr) return false;
    *accounting = JobAccounting{};
    for (const std::size_t member : found->members) {
        ++accounting->totalProcesses;
        accounting->activeProcesses += w.running[member].Active(w, w.clockMilliseconds) ? 1 : 0;
    }
    return true;
}

bool GetExitCodeProcess(Handle process, std::uint32_t* exitCode) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("GetExitCodeProcess")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidHandle;
        return false;
    }
    const auto* tool = ToolOf(w, process);
    if (tool == nullptr) {
        w.lastError = ErrorInvalidHandle;
        return false;
    }
    *exitCode = tool->ended ? tool->tool.exitCode : StillActive;
    return true;
}

bool CloseHandle(Handle handle) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("CloseHandle");
    const std::uintptr_t raw = sim::Raw(handle);
    if (const auto job = w.openJobs.find(raw); job != w.openJobs.end()) {
        // Its last handle: with the limit, every process still in it ends now.
        if (job->second.killOnClose)
            for (const std::size_t member : job->second.members) {
                auto& tool = w.running[member];
                const bool childHolds = tool.outputPipe && w.pipes[*tool.outputPipe].childHolds;
                if ((tool.ended && !childHolds) || !tool.tool.stoppable) continue;
                const std::uint32_t code = tool.ended ? tool.tool.exitCode : 1;  // ERROR_INVALID_FUNCTION
                ++w.endedByJobClose;
                w.StopTool(tool, true);
                tool.tool.exitCode = code;
            }
        w.openJobs.erase(job);
        return true;
    }
    if (w.openProcesses.erase(raw) || w.openThreads.erase(raw)) return true;
    if (const auto file = w.openFiles.find(raw); file != w.openFiles.end()) {
        if (file->second.kind == sim::Windows::FileKind::PipeWriteEnd)
            --w.pipes[file->second.pipe].writeHandles;
        if (file->second.kind == sim::Windows::FileKind::PipeReadEnd) w.pipes[file->second.pipe].readOpen = false;
        w.openFiles.erase(file);
        return true;
    }
    w.lastError = ErrorInvalidHandle;
    return false;
}

bool InitializeProcThreadAttributeList(void* list, std::uint32_t attributeCount,
                                       std::size_t* bytes) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("InitializeProcThreadAttributeList")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidParameter;
        return false;
    }
    if (!w.attributeListFunctions) {
        w.lastError = ErrorProcNotFound;
        return false;
    }
    const std::size_t needed = 16 + 24 * attributeCount;
    if (attributeCount == 0) {
        w.lastError = ErrorInvalidParameter;
        return false;
    }
    if (list == nullptr || *bytes < needed) {
        *bytes = needed;
        w.lastError = ErrorInsufficientBuffer;
        return false;
    }
    w.attributeLists[list] = {true, nullptr, 0};
    return true;
}

bool UpdateProcThreadAttribute(void* list, std::uintptr_t attribute, const void* value,
                               std::size_t valueBytes) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("UpdateProcThreadAttribute")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidParameter;
        return false;
    }
    if (!w.attributeListFunctions) {
        w.lastError = ErrorProcNotFound;
        return false;
    }
    const auto found = w.attributeLists.find(list);
    if (found == w.attributeLists.end() || attribute != ProcThreadAttributeHandleList ||
        value == nullptr || valueBytes == 0 || valueBytes % sizeof(Handle) != 0) {
        w.lastError = ErrorInvalidParameter;
        return false;
    }
    found->second.handles = static_cast<const Handle*>(value);
    found->second.handleCount = valueBytes / sizeof(Handle);
    return true;
}

void DeleteProcThreadAttributeList(void* list) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("DeleteProcThreadAttributeList");  // it cannot fail
    w.attributeLists.erase(list);
}

bool Wow64DisableWow64FsRedirection(void** previousState) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("Wow64DisableWow64FsRedirection") || !w.wow64Process) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidFunction;
        return false;
    }
    // The state to give back: whether redirection was already off.
    *previousState = reinterpret_cast<void*>(std::uintptr_t{w.redirectionDisabled ? 1u : 2u});
    w.redirectionDisabled = true;
    return true;
}

bool Wow64RevertWow64FsRedirection(void* previousState) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const auto state = reinterpret_cast<std::uintptr_t>(previousState);
    if (w.Enter("Wow64RevertWow64FsRedirection") || !w.wow64Process || (state != 1 && state != 2)) {
        w.lastError = w.injectedError ? w.injectedError : ErrorInvalidFunction;
        return false;
    }
    w.redirectionDisabled = state == 1;
    return true;
}

void GetNativeSystemInfo(NativeSystemInfo* info) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("GetNativeSystemInfo");  // it cannot fail
    info->processorArchitecture = w.nativeArchitecture;
}

std::uint32_t GetSystemWindowsDirectoryW(char16_t* buffer, std::uint32_t bufferChars) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    if (w.Enter("GetSystemWindowsDirectoryW")) {
        w.lastError = w.injectedError ? w.injectedError : ErrorNotEnoughMemory;
        return 0;
    }
    const Text& folder = w.systemWindowsFolder;
    if (folder.size() >= bufferChars) return static_cast<std::uint32_t>(folder.size() + 1);
    std::copy(folder.begin(), folder.end(), buffer);
    buffer[folder.size()] = u'\0';
    return static_cast<std::uint32_t>(folder.size());
}

std::uint32_t GetCurrentProcessId() noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("GetCurrentProcessId");  // it cannot fail
    return w.processId;
}

std::uint32_t FormatMessageW(std::uint32_t error, char16_t* buffer, std::uint32_t bufferChars) noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    const std::string number = std::to_string(error);
    if (w.Enter("FormatMessageW", Text(number.begin(), number.end()))) {
        w.lastError = w.injectedError ? w.injectedError : 317;  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    const auto found = w.errorTexts.find(error);
    if (found == w.errorTexts.end()) {
        w.lastError = 317;
        return 0;
    }
    if (found->second.size() >= bufferChars) {
        w.lastError = ErrorInsufficientBuffer;
        return 0;
    }
    std::copy(found->second.begin(), found->second.end(), buffer);
    buffer[found->second.size()] = u'\0';
    return static_cast<std::uint32_t>(found->second.size());
}

std::uint32_t GetLastError() noexcept {
    const sim::PlatformCall inPlatform;
    auto& w = Active();
    w.Enter("GetLastError");
    return w.lastError;
}
}  // namespace win
