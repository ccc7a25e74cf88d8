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

// How a tool ran, for a caller that judges its outcome.
struct ToolRun {
    std::uint32_t startError = 0;  // 0: the process started
    bool exitKnown = false;        // the exit code could be read
    std::uint32_t exitCode = 0;
    std::vector<Text> output;  // the lines logged as "<tool>: <line>", without the prefix
    // The start gave process id 0, which no program that runs has: whoever
    // loaded the library (RunAction's dry run) only pretended to start it,
    // so its outcome says nothing about the machine.
    bool pretended = false;
};

// RunCommandLine, which logs the same, with everything it learnt about the
// tool. Without WaitUntilEnded the exit code is never known.
ToolRun RunTool(win::MsiHandle install, const char16_t* program, const char16_t* arguments,
                std::uint32_t flags);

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
