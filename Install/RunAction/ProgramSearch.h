// Which program a start runs: found as the installer's custom-action server
// finds it, never in RunAction's own folder or the current folder, where an
// operator's Downloads folder could hold a planted cacls.exe or net.exe.
#pragma once

#include <windows.h>

#include <string>

namespace runaction {

struct Program {
    std::wstring name;  // as the command line (or the application name) gives it
    std::wstring path;  // the file that runs; empty when there is none
};

// With an application name: that file, as CreateProcessW takes it. Without:
// the first word of the command line (quoted, or up to a blank; an unquoted
// path with blanks is tried up to each blank in turn, as Windows does). A bare
// name is looked for in the system folder of the process's bitness (SysWOW64
// in a WoW64 process: the custom-action server's own folder), the system
// folder, the Windows folder and the absolute folders of PATH; a path is
// taken as it is, only when absolute. A name without extension gets ".exe"
// when that file exists.
Program ProgramOf(const wchar_t* application, const wchar_t* commandLine);

// `path` made absolute against the current folder; unchanged when it cannot be.
std::wstring FullPath(const std::wstring& path);

}  // namespace runaction
