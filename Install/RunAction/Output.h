// RunAction's lines: UTF-8 on a file or pipe, UTF-16 on a console, one event
// per line.
#pragma once

#include <string>

namespace runaction {

// Writes `line` and a line break to standard output. Control characters in it
// (other than tab) are written as <U+000A> and the like, so that an event
// never spans two lines.
void PrintLine(const std::wstring& line);

// The same on standard error.
void PrintError(const std::wstring& line);

}  // namespace runaction
