#include "Output.h"

#include <windows.h>

#include <cwchar>

namespace runaction {
namespace {

std::wstring OneLine(const std::wstring& text) {
    std::wstring line;
    line.reserve(text.size() + 1);
    for (const wchar_t c : text) {
        if ((c < 0x20 && c != L'\t') || c == 0x7F) {
            wchar_t code[12];
            std::swprintf(code, 12, L"<U+%04X>", static_cast<unsigned>(c));
            line += code;
        } else {
            line += c;
        }
    }
    line += L'\n';
    return line;
}

void Write(DWORD which, const std::wstring& text) {
    const HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const std::wstring line = OneLine(text);
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr,
                        nullptr);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

void PrintLine(const std::wstring& line) { Write(STD_OUTPUT_HANDLE, line); }
void PrintError(const std::wstring& line) { Write(STD_ERROR_HANDLE, line); }

}  // namespace runaction
