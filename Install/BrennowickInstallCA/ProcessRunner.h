// How the library changes the machine: it starts a command-line tool, writes
// what the tool prints and its exit code into the installation log, and tells
// the caller whether the tool could be started.
#pragma once

#include "Platform.h"
#include "Text.h"

#include <cstdint>
#include <vector>

namespace ca {

// The thread's WoW64 file-system redirection, off while this lives; nothing
// to do in a native process, where turning it off fails. Tools start so, and
// whatever looks for a tool in system32 looks with it off.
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

// Bit 0 of the runner's flags: wait until the tool ends, reading its output.
inline constexpr std::uint32_t WaitUntilEnded = 0x1;

// The command line that RunCommandLine starts: the program part (absent:
// empty), one blank when that is not empty, the argument part. A program part
// with a blank is enclosed in quotation marks unless it already is, so that
// Windows cannot find a shorter program on the way ("C:\Program.exe").
Text CommandLineOf(const char16_t* program, const char16_t* arguments);

// The name under which the log speaks of a command line's tool: the file name
// of its first token (quoted or not) without folder and extension.
Text ToolNameOf(TextView commandLine);

// Starts the command line with the caller's environment and directory, after
// logging it as "Starting: <command line>"; a start that fails is logged as
// "<tool> could not be started: error <n>: <the system's text for n>" (without
// the text where the system has none). With WaitUntilEnded the tool reads the
// null device as its standard input, writes its standard output and error
// into one pipe that is read while it runs, inherits only those two handles
// and has no console window; each line it prints is logged as
// "<tool>: <line>", and after it has ended "<tool> exited with code <n>". A
// WoW64 process starts it with the thread's file-system redirection off, so
// that system32 is the 64-bit one. Where Windows has no handle list (before
// Vista) the tool inherits every inheritable handle of the process, of the
// library's only those two, and one line in the process's log says so.
//
// Returns 0 when the process started, otherwise the Win32 error of the failed
// start. The exit code only goes into the log: a tool that starts and then
// fails gives 0 all the same. Neither the log nor the capture can fail the
// start: when the pipe cannot be set up, or Windows refuses the start with
// it, the tool starts without it (its window shown, as a console tool's) and
// one line says why.
std::uint32_t RunCommandLine(win::MsiHandle install, const char16_t* program,
                             const char16_t* arguments, std::uint32_t flags);

// What the installer's user sees of an action's tools, and how they end one:
// the action data that names what a step is about (the ActionText
// template's [1]), a progress message that moves no ticks while a tool runs,
// and Cancel, which Windows Installer gives only as the answer (IDCANCEL) to
// such a message. Neither message goes into the log.
class ToolWatch {
public:
    // `limitSeconds` 0: no time limit. Without `hearsCancel` (a rollback,
    // which cannot be cancelled) the answers are ignored.
    ToolWatch(win::MsiHandle install, std::uint32_t limitSeconds, bool hearsCancel = true) noexcept
        : install_(install), limitSeconds_(limitSeconds), hearsCancel_(hearsCancel) {}
    // Action data naming `target`, which the lines about a stopped tool name
    // too. False once Cancel has been heard.
    bool Announce(TextView target);
    // The progress message of a running tool. False once Cancel has been heard.
    bool Beat();
    bool Cancelled() const noexcept { return cancelled_; }
    std::uint32_t LimitSeconds() const noexcept { return limitSeconds_; }
    const Text& Target() const noexcept { return target_; }
    win::MsiHandle Install() const noexcept { return install_; }

private:
    bool Heard(std::int32_t answer) noexcept;

    win::MsiHandle install_;
    std::uint32_t limitSeconds_;
    bool hearsCancel_;
    bool cancelled_ = false;
    Text target_;
};

// How a tool ran, for a caller that judges its outcome.
struct ToolRun {
    std::uint32_t startError = 0;  // 0: the process started
    bool exitKnown = false;        // the exit code could be read
    std::uint32_t exitCode = 0;
    // The first lines logged as "<tool>: <line>", without the prefix: as
    // many as the caller asked for.
    std::vector<Text> output;
    // The start gave process id 0, which no program that runs has: whoever
    // loaded the library (RunAction's dry run) only pretended to start it,
    // so its outcome says nothing about the machine.
    bool pretended = false;
    // Cancel was heard before the start (nothing started) or while the tool
    // ran (it was stopped): the action starts no further command.
    bool cancelled = false;
    // The tool ran past the watch's time limit of this many seconds and was
    // stopped (0: it was not).
    std::uint32_t timedOutAfter = 0;
};

inline constexpr std::size_t EveryLine = ~std::size_t{0};

// RunCommandLine, which logs the same, with everything it learnt about the
// tool and its first `keptLines` lines. Without WaitUntilEnded the exit code
// is never known.
//
// With a watch and WaitUntilEnded: nothing starts once Cancel has been
// heard; the tool runs in a job object of its own where Windows lets it
// join one, a job that ends whatever is still in it when the library closes
// it or the installer's process ends; the watch's progress message goes out
// every 250 ms while it runs; and on Cancel, or past the time limit, the
// tool is stopped with every process it started (only the tool where it is
// in no job, which a line says) and waited for until none of them is left
// (at most 5 seconds; a line says when they outlast that), before anything
// else runs. One line names the tool and the watch's target: "Cancelled:
// <tool> was stopped while it worked on "<target>", and no further command
// runs", or "<tool> did not end within <N> seconds: it was stopped".
ToolRun RunTool(win::MsiHandle install, const char16_t* program, const char16_t* arguments,
                std::uint32_t flags, ToolWatch* watch = nullptr, std::size_t keptLines = EveryLine);

// The system's text for a Win32 error on one line, or the empty text where
// the system has none.
Text SystemErrorText(std::uint32_t error);

// Inputs that end up between quotation marks on a command line may not hold
// one: no Windows path and no account name can, and one that did could add
// switches or targets to the command. Raises ActionErrorCode 123
// (ERROR_INVALID_NAME) for such a text, after a log line that names the
// field and its value.
void RequireNoQuotationMark(win::MsiHandle install, const char16_t* field, TextView input);

}  // namespace ca
