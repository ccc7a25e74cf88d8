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
// A tool's write of 0 bytes reaches the reader as a read of 0 bytes, with the
// rest of the output behind it: so many of them in a row are read past
// before the runner looks into the pipe again.
constexpr int EmptyReadsInARow = 16;

bool IsEnclosedInQuotationMarks(TextView text) noexcept {
    return text.size() >= 2 && text.front() == u'"' && text.back() == u'"';
}

// The handles a captured tool receives, and the list that lets it inherit
// exactly those.
struct Capture {
    UniqueHandle readEnd;
    UniqueHandle writeEnd;  // the tool's standard output and error
    UniqueHandle input;     // the null device
    UniqueAttributeList attributes;  // empty where Windows has no handle list
    win::Handle inherited[2]{};  // Windows reads the list from here at the start

    void Release() noexcept {
        readEnd.reset();
        writeEnd.reset();
        input.reset();
        attributes.reset();
    }
};

// The null device, inheritable: the tool's standard input, which gives
// end-of-input at once. No handle when it cannot be opened.
win::Handle OpenNullDevice() noexcept {
    const win::Handle nul = win::CreateFileW(u"NUL", win::GenericRead, win::FileShareRead | win::FileShareWrite,
                                             true, win::OpenExisting, 0);
    return nul == win::InvalidHandleValue ? win::Handle{} : nul;
}

// Windows before Vista (XP, Server 2003) has no handle list: a tool then
// inherits every inheritable handle of the installer's process. Said once
// in each process, before the first such start.
void SayNoHandleList(win::MsiHandle install) {
    static std::uint32_t saidInProcess = 0;
    const std::uint32_t process = win::GetCurrentProcessId();
    if (saidInProcess == process) return;
    saidInProcess = process;
    LogInfo(install, "This Windows has no InitializeProcThreadAttributeList: each tool inherits every "
                     "inheritable handle of this process, of the library's own only its output pipe and "
                     "the null device");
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
    } else if (error = capture.attributes.Initialize(1); error == win::ErrorProcNotFound) {
        SayNoHandleList(install);
        return true;
    } else if (error != win::ErrorSuccess) {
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
    LogInfo(install, "The output of %s is not captured: %s failed with error %d",
                     {tool, failed, error});
    return false;
}

// Starts the command line; 0 or the error of the failed start.
std::uint32_t Start(Text& commandLine, bool inheritHandles, std::uint32_t creationFlags,
                    const win::StartupInfo& startup, win::ProcessInformation& started) {
    const RedirectionOff redirectionOff;
    const bool ok = win::CreateProcessW(nullptr, commandLine.data(), inheritHandles, creationFlags,
                                        nullptr, nullptr, startup, &started);
    // The error of the start, before any other call can replace it.
    return ok ? win::ErrorSuccess : win::GetLastError();
}

// Logs each line of the tool's output under the tool's name, and keeps the
// first `keep` of them: a tool such as cacls /T prints a line per file.
class LogLines final : public LineSink {
public:
    LogLines(win::MsiHandle install, const Text& tool, std::vector<Text>& kept, std::size_t keep) noexcept
        : install_(install), tool_(tool), kept_(kept), keep_(keep) {}
    void Line(TextView line, bool cut) override {
        constexpr TextView CutNote = u" (cut: the line is longer than 2048 characters)";
        if (kept_.size() < keep_) {
            Text& kept = kept_.emplace_back(line);
            if (cut) kept += CutNote;
            LogInfo(install_, "%s: %s", {tool_, kept});
        } else if (cut) {
            line_.assign(line);
            line_ += CutNote;
            LogInfo(install_, "%s: %s", {tool_, line_});
        } else {
            LogInfo(install_, "%s: %s", {tool_, line});
        }
    }

private:
    win::MsiHandle install_;
    const Text& tool_;
    std::vector<Text>& kept_;
    std::size_t keep_;
    Text line_;  // a cut line with its note, in memory used again
};

// How often a running tool's watch sends its progress message: Windows
// Installer hears Cancel only in the answer to one, and it must be heard
// within a second.
constexpr std::uint32_t BeatMilliseconds = 250;

enum class Stop { None, Cancel, Limit };

// Keeps the time of a watched tool: its progress messages and its limit.
class Watching {
public:
    explicit Watching(ToolWatch* watch) noexcept
        : watch_(watch), started_(watch ? win::GetTickCount() : 0), beat_(started_) {}
    // Whether the tool must stop now; sends the progress message when it is due.
    Stop Check() {
        if (watch_ == nullptr) return Stop::None;
        const std::uint32_t now = win::GetTickCount();
        if (now - beat_ >= BeatMilliseconds) {
            beat_ = now;
            if (!watch_->Beat()) return Stop::Cancel;
        }
        const std::uint32_t limit = watch_->LimitSeconds();
        if (limit != 0 && now - started_ >= limit * 1000u) return Stop::Limit;
        return Stop::None;
    }
    // A wait of `milliseconds` cut to the time of the next progress message.
    std::uint32_t Wait(std::uint32_t milliseconds) const noexcept {
        return watch_ != nullptr && milliseconds > BeatMilliseconds ? BeatMilliseconds : milliseconds;
    }

private:
    ToolWatch* watch_;
    std::uint32_t started_;  // GetTickCount wraps: only differences count
    std::uint32_t beat_;
};

enum class PipeRead { Open, Ended, Failed };

// What a failed pipe call means: a broken pipe is the end of the output
// (every writer closed it), anything else a failure.
PipeRead Failure() noexcept { return win::GetLastError() == win::ErrorBrokenPipe ? PipeRead::Ended : PipeRead::Failed; }

// Reads up to `count` bytes that the pipe holds; `gotBytes` when any came.
// A read of 0 bytes is not the end of the output.
PipeRead ReadAvailable(win::Handle pipe, std::uint32_t count, ToolOutput& output, LineSink& sink, bool& gotBytes) {
    std::uint8_t buffer[ReadBytes];
    int emptyReads = 0;
    while (count > 0) {
        std::uint32_t read = 0;
        if (!win::ReadFile(pipe, buffer, count < ReadBytes ? count : ReadBytes, &read)) return Failure();
        if (read == 0) {
            if (++emptyReads == EmptyReadsInARow) break;
            continue;
        }
        emptyReads = 0;
        gotBytes = true;
        output.Append(buffer, read, sink);
        count -= read < count ? read : count;
    }
    return PipeRead::Open;
}

enum class Waited { Ended, Failed, Stopped };

// Waits for the tool to end, or until the watch stops it.
Waited WaitForEnd(win::Handle process, Watching& watching, Stop& stop) {
    for (;;) {
        const std::uint32_t waited = win::WaitForSingleObject(process, watching.Wait(win::Infinite));
        if (waited == win::WaitObject0) return Waited::Ended;
        if (waited != win::WaitTimeout) return Waited::Failed;
        if ((stop = watching.Check()) != Stop::None) return Waited::Stopped;
    }
}

// Reads the tool's output while it runs. Once the process has ended, what
// the pipe holds is the rest of its output: a process that the tool started
// may keep the pipe open for hours, so the runner never waits for its end.
// When the pipe ends or fails, its read end is closed before the runner
// waits for the tool: a tool that writes on then fails to write instead of
// blocking on a full pipe.
Waited ReadUntilEnded(UniqueHandle& readEnd, win::Handle process, ToolOutput& output, LineSink& sink,
                      Watching& watching, Stop& stop) {
    for (;;) {
        if ((stop = watching.Check()) != Stop::None) return Waited::Stopped;
        if (!readEnd) return WaitForEnd(process, watching, stop);
        std::uint32_t available = 0;
        bool gotBytes = false;
        PipeRead state = PipeRead::Open;
        if (!win::PeekNamedPipe(readEnd.get(), &available))
            state = Failure();
        else if (available > 0)
            state = ReadAvailable(readEnd.get(), available, output, sink, gotBytes);
        if (state != PipeRead::Open) {
            readEnd.reset();
            continue;
        }
        if (gotBytes) continue;
        const std::uint32_t waited = win::WaitForSingleObject(process, PollMilliseconds);
        if (waited == win::WaitTimeout) continue;
        if (waited != win::WaitObject0) return Waited::Failed;
        if (win::PeekNamedPipe(readEnd.get(), &available) && available > 0)
            ReadAvailable(readEnd.get(), available, output, sink, gotBytes);
        return Waited::Ended;
    }
}

}  // namespace

Text SystemErrorText(std::uint32_t error) {
    constexpr std::uint32_t Room = 512;
    char16_t buffer[Room];
    const std::uint32_t length = win::FormatMessageW(error, buffer, Room);
    if (length == 0 || length >= Room) return Text();
    Text text(buffer, length);
    for (char16_t& c : text)
        if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
    while (!text.empty() && text.back() == u' ') text.pop_back();
    return text;
}

namespace {

void LogStartFailure(win::MsiHandle install, const Text& tool, std::uint32_t error) {
    const Text text = SystemErrorText(error);
    if (text.empty())
        LogInfo(install, "%s could not be started: error %s", {tool, UnsignedDecimalText(error)});
    else
        LogInfo(install, "%s could not be started: error %s: %s", {tool, UnsignedDecimalText(error), text});
}

// Logs how the tool ended and notes its exit code in `run` when it is known.
void LogExitCode(win::MsiHandle install, const Text& tool, win::Handle process, bool ended, ToolRun& run) {
    std::uint32_t exitCode = win::StillActive;
    if (ended && !win::GetExitCodeProcess(process, &exitCode)) {
        const std::uint32_t error = win::GetLastError();
        LogInfo(install, "%s ended, but its exit code could not be read: error %d", {tool, error});
        return;
    }
    if (exitCode == win::StillActive) {
        LogInfo(install, "%s was still running when the wait ended; its exit code is not known", {tool});
        return;
    }
    run.exitKnown = true;
    run.exitCode = exitCode;
    LogInfo(install, "%s exited with code %s", {tool, UnsignedDecimalText(exitCode)});
}

// The job object that a watched tool runs in, so that stopping it stops
// what it started too, and so that nothing in it outlives the library: its
// last handle is the library's, and closing it (when the tool is done, or
// when the installer's process ends, however it ends) ends whatever is still
// in it. Where the job cannot be had, the tool is stopped alone; why is said
// only then.
class ToolJob {
public:
    void Join(win::MsiHandle install, const Text& tool, win::Handle process) {
        job_.reset(win::CreateJobObjectW());
        if (!job_) {
            failed_ = u"CreateJobObjectW";
        } else {
            if (!win::SetInformationJobObject(job_.get(), win::JobLimits{win::JobObjectLimitKillOnJobClose})) {
                const std::uint32_t error = win::GetLastError();
                LogInfo(install, "%s could outlive this process: SetInformationJobObject failed with error %d, so "
                                 "the end of the installer's process would not end it",
                        {tool, error});
            }
            if (win::AssignProcessToJobObject(job_.get(), process)) return;
            failed_ = u"AssignProcessToJobObject";
        }
        error_ = win::GetLastError();
        job_.reset();
    }
    win::Handle Get() const noexcept { return job_.get(); }
    // Ends the job with everything in it; false (and why) when it cannot.
    bool Terminate(std::uint32_t exitCode) noexcept {
        if (!job_) return false;
        if (win::TerminateJobObject(job_.get(), exitCode)) return true;
        failed_ = u"TerminateJobObject";
        error_ = win::GetLastError();
        return false;
    }
    const char16_t* Failed() const noexcept { return failed_; }
    std::uint32_t Error() const noexcept { return error_; }

private:
    UniqueHandle job_;
    const char16_t* failed_ = nullptr;
    std::uint32_t error_ = 0;
};

// How long the runner waits at most for a stopped tool to be gone, and how
// often it looks: Windows ends the processes of a job (or one process) after
// the call that stops them has returned, each once its pending work is done.
constexpr std::uint32_t GoneMilliseconds = 5000;
constexpr std::uint32_t GonePollMilliseconds = 50;

// Waits until the stopped tool is gone: with its job (`jobStopped`), until
// the job has no process left; otherwise until the tool itself has ended.
// Bounded: one line says when the bound was reached, and the action goes on.
void WaitUntilGone(win::MsiHandle install, const Text& tool, win::Handle process, const ToolJob& job,
                   bool jobStopped) {
    if (jobStopped) {
        const std::uint32_t since = win::GetTickCount();
        for (;;) {
            win::JobAccounting accounting;
            if (!win::QueryInformationJobObject(job.Get(), &accounting)) {
                const std::uint32_t error = win::GetLastError();
                LogInfo(install, "Whether the processes of %s are gone could not be asked (QueryInformationJobObject "
                                 "failed with error %d): the tool itself is waited for",
                        {tool, error});
                break;
            }
            if (accounting.activeProcesses == 0) return;
            if (win::GetTickCount() - since >= GoneMilliseconds) {
                LogInfo(install, "%s was stopped, but %s of the processes in its job were still running %s seconds "
                                 "later: the action goes on without them",
                        {tool, UnsignedDecimalText(accounting.activeProcesses),
                         UnsignedDecimalText(GoneMilliseconds / 1000)});
                return;
            }
            win::Sleep(GonePollMilliseconds);
        }
    }
    if (win::WaitForSingleObject(process, GoneMilliseconds) == win::WaitTimeout)
        LogInfo(install, "%s was stopped, but was still running %s seconds later: the action goes on without it",
                {tool, UnsignedDecimalText(GoneMilliseconds / 1000)});
}

// Stops the tool for Cancel or for its time limit, with one line that says
// so; a tool that cannot be stopped goes on running without the library.
void StopTool(ToolWatch& watch, const Text& tool, win::Handle process, ToolJob& job, Stop stop, ToolRun& run) {
    const win::MsiHandle install = watch.Install();
    const std::uint32_t code = stop == Stop::Cancel ? win::ErrorInstallUserExit : 1460;  // ERROR_TIMEOUT
    std::uint32_t error = 0;
    const bool jobStopped = job.Terminate(code);
    if (!jobStopped) {
        if (job.Failed() != nullptr)
            LogInfo(install, "%s is stopped alone, not the processes it started: %s failed with error %d "
                             "(before Windows 8 a process in a job cannot join another)",
                    {tool, job.Failed(), job.Error()});
        if (!win::TerminateProcess(process, code)) error = win::GetLastError();
    }
    if (error == 0) WaitUntilGone(install, tool, process, job, jobStopped);
    const Text stopped = error == 0 ? Text(u"was stopped") : FormatText("could not be stopped (error %d)", {error});
    if (stop == Stop::Cancel) {
        run.cancelled = true;
        LogInfo(install, "Cancelled: %s %s while it worked on \"%s\", and no further command runs",
                {tool, stopped, watch.Target()});
    } else {
        run.timedOutAfter = watch.LimitSeconds();
        LogInfo(install, "%s did not end within %s seconds: it %s", {tool, UnsignedDecimalText(run.timedOutAfter), stopped});
    }
}

}  // namespace

bool ToolWatch::Heard(std::int32_t answer) noexcept {
    if (hearsCancel_ && answer == win::IdCancel) cancelled_ = true;
    return !cancelled_;
}

bool ToolWatch::Announce(TextView target) {
    target_.assign(target);
    const UniqueRecord record(win::MsiCreateRecord(1));
    if (!record) return !cancelled_;
    win::MsiRecordSetStringW(record.get(), 1, target_.c_str());
    return Heard(win::MsiProcessMessage(install_, win::InstallMessageActionData, record.get()));
}

bool ToolWatch::Beat() {
    // Type 2, 0 ticks: moves nothing, but the answer carries Cancel.
    const UniqueRecord record(win::MsiCreateRecord(2));
    if (!record) return !cancelled_;
    win::MsiRecordSetInteger(record.get(), 1, 2);
    win::MsiRecordSetInteger(record.get(), 2, 0);
    return Heard(win::MsiProcessMessage(install_, win::InstallMessageProgress, record.get()));
}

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
                std::uint32_t flags, ToolWatch* watch, std::size_t keptLines) {
    ToolRun run;
    const Text commandLine = CommandLineOf(program, arguments);
    const Text tool = ToolNameOf(commandLine);
    const bool waits = (flags & WaitUntilEnded) != 0;
    if (!waits) watch = nullptr;
    if (watch != nullptr && watch->Cancelled()) {
        LogInfo(install, "Cancelled: %s was not started on \"%s\", and no further command runs",
                {tool, watch->Target()});
        run.cancelled = true;
        return run;
    }
    LogInfo(install, "Starting: %s", {commandLine});
    Capture capture;
    bool captured = waits && SetUpCapture(install, tool, capture);

    win::ProcessInformation started{};
    // A watched tool starts suspended and runs only once it is in its job:
    // nothing it starts can escape the job.
    const std::uint32_t suspended = watch != nullptr ? win::CreateSuspended : 0;
    for (;;) {
        win::StartupInfo startup;
        std::uint32_t creationFlags = suspended;
        if (captured) {
            startup.flags = win::StartfUseStdHandles;
            startup.stdInput = capture.input.get();
            startup.stdOutput = capture.writeEnd.get();
            startup.stdError = capture.writeEnd.get();
            startup.attributeList = capture.attributes.get();
            creationFlags |= win::CreateNoWindow | (startup.attributeList ? win::ExtendedStartupInfoPresent : 0);
        } else {
            startup.flags = win::StartfUseShowWindow;
            startup.showWindow = win::SwShow;
        }
        // Our own writable copy each time: CreateProcessW may write into the buffer.
        Text writable = commandLine;
        run.startError = Start(writable, captured, creationFlags, startup, started);
        if (!captured || run.startError != win::ErrorInvalidParameter) break;
        // Windows refused the extended start-up information (the handle list
        // or a handle in it): the capture must not cost the start.
        LogInfo(install, "The output of %s is not captured: CreateProcessW failed with error %d",
                         {tool, run.startError});
        capture.Release();
        captured = false;
    }
    const UniqueHandle thread(started.thread);
    const UniqueHandle process(started.process);  // closed first, then the thread
    // The tool holds its own copies now: the pipe breaks when it (and any
    // process it started) closes them.
    capture.writeEnd.reset();
    capture.input.reset();
    capture.attributes.reset();
    if (run.startError != win::ErrorSuccess) LogStartFailure(install, tool, run.startError);
    run.pretended = run.startError == win::ErrorSuccess && started.processId == 0;
    if (!process || !waits) return run;

    if (run.pretended) watch = nullptr;  // nothing runs that could be stopped
    ToolJob job;
    if (watch != nullptr) job.Join(install, tool, process.get());
    if (suspended != 0 && !run.pretended && win::ResumeThread(thread.get()) == win::ResumeFailed) {
        // It never ran: it goes, and counts as a tool that could not be started.
        run.startError = win::GetLastError();
        if (run.startError == win::ErrorSuccess) run.startError = win::ErrorInstallFailure;
        win::TerminateProcess(process.get(), win::ErrorInstallFailure);
        LogInfo(install, "%s could not be let run: ResumeThread failed with error %d, and it was stopped",
                {tool, run.startError});
        return run;
    }
    Watching watching(watch);
    Stop stop = Stop::None;
    Waited waited = Waited::Failed;
    if (captured) {
        ToolOutput output(win::GetOEMCP());
        LogLines sink(install, tool, run.output, keptLines);
        waited = ReadUntilEnded(capture.readEnd, process.get(), output, sink, watching, stop);
        if (waited != Waited::Stopped) output.Finish(sink);
    } else {
        waited = WaitForEnd(process.get(), watching, stop);
    }
    if (waited == Waited::Stopped) {
        StopTool(*watch, tool, process.get(), job, stop, run);
        return run;
    }
    LogExitCode(install, tool, process.get(), waited == Waited::Ended, run);
    return run;
}

void RequireNoQuotationMark(win::MsiHandle install, const char16_t* field, TextView input) {
    if (input.find(u'"') == TextView::npos) return;
    LogInfo(install, "%s is \"%s\", which holds a quotation mark: refused with error 123", {field, input});
    throw ActionErrorCode(win::ErrorInvalidName);
}

}  // namespace ca
