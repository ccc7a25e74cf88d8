#include "ProcessRunner.h"

#include "ActionEntry.h"
#include "Owners.h"
#include "SessionServices.h"
#include "ToolOutput.h"

namespace ca {
namespace {

// How long the runner waits for the tool before it looks into the pipe again.
constexpr std::uint32_t PollMilliseconds = 10;
// The pipe's buffer: a tool that prints a lot writes on while the runner logs.
constexpr std::uint32_t PipeBytes = 64 * 1024;
constexpr std::uint32_t ReadBytes = 16 * 1024;

bool IsEnclosedInQuotationMarks(TextView text) noexcept {
    return text.size() >= 2 && text.front() == u'"' && text.back() == u'"';
}

// The handles a captured tool receives, and the list that lets it inherit
// exactly those.
struct Capture {
    UniqueHandle readEnd;
    UniqueHandle writeEnd;  // the tool's standard output and error
    UniqueHandle input;     // the null device
    UniqueAttributeList attributes;
    win::Handle inherited[2]{};  // Windows reads the list from here at the start
};

// The null device, inheritable: the tool's standard input, which gives
// end-of-input at once. No handle when it cannot be opened.
win::Handle OpenNullDevice() noexcept {
    const win::Handle nul = win::CreateFileW(u"NUL", win::GenericRead, win::FileShareRead | win::FileShareWrite,
                                             true, win::OpenExisting, 0);
    return nul == win::InvalidHandleValue ? win::Handle{} : nul;
}

// Sets up the capture, or logs why it cannot be had and returns false.
bool SetUpCapture(win::MsiHandle install, const Text& tool, Capture& capture) {
    const char16_t* failed = nullptr;
    std::uint32_t error = win::ErrorSuccess;  // taken from GetLastError unless a call gave it
    if (!win::CreatePipe(capture.readEnd.put(), capture.writeEnd.put(), false, PipeBytes)) {
        failed = u"CreatePipe";
    } else if (!win::SetHandleInformation(capture.writeEnd.get(), win::HandleFlagInherit,
                                          win::HandleFlagInherit)) {
        failed = u"SetHandleInformation";
    } else if ((*capture.input.put() = OpenNullDevice()) == win::Handle{}) {
        failed = u"CreateFileW";
    } else if (error = capture.attributes.Initialize(1); error != win::ErrorSuccess) {
        failed = u"InitializeProcThreadAttributeList";
    } else {
        capture.inherited[0] = capture.input.get();
        capture.inherited[1] = capture.writeEnd.get();
        if (win::UpdateProcThreadAttribute(capture.attributes.get(), win::ProcThreadAttributeHandleList,
                                           capture.inherited, sizeof capture.inherited))
            return true;
        failed = u"UpdateProcThreadAttribute";
    }
    if (error == win::ErrorSuccess) error = win::GetLastError();
    LogInfo(install, FormatText(u"The output of %s is not captured: %s failed with error %d",
                                {tool, failed, error}));
    return false;
}

// The thread's WoW64 file-system redirection, off while this lives; nothing
// to do in a native process, where turning it off fails.
class RedirectionOff {
public:
    RedirectionOff() noexcept : off_(win::Wow64DisableWow64FsRedirection(&previous_)) {}
    ~RedirectionOff() {
        if (off_) win::Wow64RevertWow64FsRedirection(previous_);
    }
    RedirectionOff(const RedirectionOff&) = delete;
    RedirectionOff& operator=(const RedirectionOff&) = delete;

private:
    void* previous_ = nullptr;
    bool off_;
};

// Starts the command line; 0 or the error of the failed start.
std::uint32_t Start(Text& commandLine, bool inheritHandles, std::uint32_t creationFlags,
                    const win::StartupInfo& startup, win::ProcessInformation& started) {
    const RedirectionOff redirectionOff;
    const bool ok = win::CreateProcessW(nullptr, commandLine.data(), inheritHandles, creationFlags,
                                        nullptr, nullptr, startup, &started);
    // The error of the start, before any other call can replace it.
    return ok ? win::ErrorSuccess : win::GetLastError();
}

// Logs each line of the tool's output under the tool's name, and keeps it.
class LogLines final : public LineSink {
public:
    LogLines(win::MsiHandle install, const Text& tool, std::vector<Text>& kept) noexcept
        : install_(install), tool_(tool), kept_(kept) {}
    void Line(TextView line, bool cut) override {
        Text logged;
        logged.reserve(tool_.size() + 2 + line.size());
        logged += tool_;
        logged += u": ";
        logged += line;
        if (cut) logged += u" (cut: the line is longer than 2048 characters)";
        LogInfo(install_, logged);
        kept_.push_back(logged.substr(tool_.size() + 2));
    }

private:
    win::MsiHandle install_;
    const Text& tool_;
    std::vector<Text>& kept_;
};

// Reads `count` bytes that the pipe holds; false when the pipe failed.
bool ReadAvailable(win::Handle pipe, std::uint32_t count, ToolOutput& output, LineSink& sink) {
    std::uint8_t buffer[ReadBytes];
    while (count > 0) {
        std::uint32_t read = 0;
        if (!win::ReadFile(pipe, buffer, count < ReadBytes ? count : ReadBytes, &read) || read == 0)
            return false;
        output.Append(buffer, read, sink);
        count -= read < count ? read : count;
    }
    return true;
}

// Reads the tool's output while it runs. Once the process has ended, what
// the pipe holds is the rest of its output: a process that the tool started
// may keep the pipe open for hours, so the runner never waits for its end.
// Returns whether the process was seen to end (false: the wait failed).
bool ReadUntilEnded(win::Handle pipe, win::Handle process, ToolOutput& output, LineSink& sink) {
    bool pipeOpen = true;
    for (;;) {
        std::uint32_t available = 0;
        if (pipeOpen && !win::PeekNamedPipe(pipe, &available)) pipeOpen = false;
        if (available > 0) {
            pipeOpen = ReadAvailable(pipe, available, output, sink);
            continue;
        }
        // With the pipe gone (every writer closed it, or it failed) there is
        // nothing left to read: only the end of the process.
        const std::uint32_t waited = win::WaitForSingleObject(process, pipeOpen ? PollMilliseconds : win::Infinite);
        if (waited == win::WaitTimeout) continue;
        if (waited != win::WaitObject0) return false;
        if (pipeOpen && win::PeekNamedPipe(pipe, &available) && available > 0)
            ReadAvailable(pipe, available, output, sink);
        return true;
    }
}

// Logs how the tool ended and notes its exit code in `run` when it is known.
void LogExitCode(win::MsiHandle install, const Text& tool, win::Handle process, bool ended, ToolRun& run) {
    std::uint32_t exitCode = win::StillActive;
    if (ended && !win::GetExitCodeProcess(process, &exitCode)) {
        const std::uint32_t error = win::GetLastError();
        LogInfo(install, FormatText(u"%s ended, but its exit code could not be read: error %d", {tool, error}));
        return;
    }
    if (exitCode == win::StillActive) {
        LogInfo(install, FormatText(u"%s was still running when the wait ended; its exit code is not known", {tool}));
        return;
    }
    run.exitKnown = true;
    run.exitCode = exitCode;
    LogInfo(install, FormatText(u"%s exited with code %s", {tool, UnsignedDecimalText(exitCode)}));
}

}  // namespace

Text CommandLineOf(const char16_t* program, const char16_t* arguments) {
    const TextView programPart = program ? TextView(program) : TextView();
    const TextView argumentPart = arguments ? TextView(arguments) : TextView();
    Text commandLine;
    if (programPart.find(u' ') != TextView::npos && !IsEnclosedInQuotationMarks(programPart)) {
        commandLine.reserve(programPart.size() + argumentPart.size() + 3);
        commandLine += u'"';
        commandLine += programPart;
        commandLine += u'"';
    } else {
        commandLine.reserve(programPart.size() + argumentPart.size() + 1);
        commandLine += programPart;
    }
    if (!commandLine.empty()) commandLine += u' ';
    commandLine += argumentPart;
    return commandLine;
}

Text ToolNameOf(TextView commandLine) {
    TextView program;
    if (!commandLine.empty() && commandLine.front() == u'"') {
        program = commandLine.substr(1, commandLine.find(u'"', 1) - 1);
    } else {
        program = commandLine.substr(0, commandLine.find_first_of(u" \t"));
    }
    const std::size_t folder = program.find_last_of(u"\\/");
    if (folder != TextView::npos) program.remove_prefix(folder + 1);
    const std::size_t extension = program.rfind(u'.');
    if (extension != TextView::npos && extension != 0) program = program.substr(0, extension);
    return Text(program);
}

std::uint32_t RunCommandLine(win::MsiHandle install, const char16_t* program,
                             const char16_t* arguments, std::uint32_t flags) {
    return RunTool(install, program, arguments, flags).startError;
}

ToolRun RunTool(win::MsiHandle install, const char16_t* program, const char16_t* arguments,
                std::uint32_t flags) {
    ToolRun run;
    // Our own writable copy: CreateProcessW may write into the buffer.
    Text commandLine = CommandLineOf(program, arguments);
    const Text tool = ToolNameOf(commandLine);
    const bool waits = (flags & WaitUntilEnded) != 0;
    Capture capture;
    const bool captured = waits && SetUpCapture(install, tool, capture);

    win::StartupInfo startup;
    std::uint32_t creationFlags = 0;
    if (captured) {
        startup.flags = win::StartfUseStdHandles;
        startup.stdInput = capture.input.get();
        startup.stdOutput = capture.writeEnd.get();
        startup.stdError = capture.writeEnd.get();
        startup.attributeList = capture.attributes.get();
        creationFlags = win::CreateNoWindow | win::ExtendedStartupInfoPresent;
    } else {
        startup.flags = win::StartfUseShowWindow;
        startup.showWindow = win::SwShow;
    }
    win::ProcessInformation started{};
    run.startError = Start(commandLine, captured, creationFlags, startup, started);
    const UniqueHandle thread(started.thread);
    const UniqueHandle process(started.process);  // closed first, then the thread
    // The tool holds its own copies now: the pipe breaks when it (and any
    // process it started) closes them.
    capture.writeEnd.reset();
    capture.input.reset();
    capture.attributes.reset();
    if (!process || !waits) return run;

    bool ended = false;
    if (captured) {
        ToolOutput output(win::GetOEMCP());
        LogLines sink(install, tool, run.output);
        ended = ReadUntilEnded(capture.readEnd.get(), process.get(), output, sink);
        output.Finish(sink);
    } else {
        ended = win::WaitForSingleObject(process.get(), win::Infinite) == win::WaitObject0;
    }
    LogExitCode(install, tool, process.get(), ended, run);
    return run;
}

void RequireNoQuotationMark(TextView input) {
    if (input.find(u'"') != TextView::npos) throw ActionErrorCode(win::ErrorInvalidName);
}

}  // namespace ca
