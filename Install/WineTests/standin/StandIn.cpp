// Stands in for a command-line tool (cacls, APPCMD) and behaves as its
// instruction file says, so that the end-to-end suite can show what the
// library does with a tool's output, input and exit code.
//
// Every start is recorded as the recorder records it (StartLog.h). Then the
// stand-in reads "<its own path without extension>.standin" (UTF-8, one step
// per line, "#" starts a comment) and runs the steps of the first block whose
// "when <text>" line names a text that its command line contains ("when"
// alone matches every command line). Steps:
//
//   line <text>          the text in the OEM code page, then CR LF, on standard output
//   error-line <text>    the same on standard error
//   text <text>          the text in the OEM code page, nothing added
//   utf16 <text>         the text in UTF-16LE, nothing added (no byte-order mark)
//   bytes <hex> ...      these bytes, e.g. "bytes FF FE" or "bytes 41 8A 0D 0A"
//   fill <MB> <chars>    lines of <chars> digits ("0123456789" repeated) and CR LF,
//                        as many as it takes to write at least <MB> megabytes
//   read-input           reads standard input to its end, then writes the line
//                        "standard input: end after <n> bytes" (or "...: error
//                        <e> after <n> bytes", "...: none")
//   child <s> <marker>   starts a copy of itself that inherits standard output and
//                        error and lives on: it makes the file "<marker>-started",
//                        waits up to <s> seconds for "<marker>-stop" to exist, then
//                        makes "<marker>-ended" and ends
//   exit <code>          the exit code (0 otherwise)
//   keep <file> <text>   writes the text into the file (its path without blanks), replacing it:
//                        a setting the tool keeps, as APPCMD keeps a pool's
//   show <file>          the file's bytes, then CR LF, on standard output
//   sleep <ms>           waits that long: a slow tool (with "keep" before and after
//                        it, a file tells that it started and one that it finished)
//
// In <text>, "\r", "\n" and "\\" stand for CR, LF and a backslash.
#include "StartLog.h"

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Unescape(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size()) {
            const wchar_t next = text[++i];
            out += next == L'r' ? L'\r' : next == L'n' ? L'\n' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool Write(DWORD which, const void* bytes, std::size_t size) {
    const HANDLE handle = GetStdHandle(which);
    DWORD written = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           WriteFile(handle, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool Write(DWORD which, const std::string& bytes) { return Write(which, bytes.data(), bytes.size()); }

std::string Oem(const std::wstring& text) { return startlog::Encode(CP_OEMCP, Unescape(text)); }

std::string HexBytes(const std::wstring& text) {
    std::string out;
    const wchar_t* at = text.c_str();
    for (wchar_t* end = nullptr;; at = end) {
        const unsigned long value = std::wcstoul(at, &end, 16);
        if (end == at) return out;
        out += static_cast<char>(value & 0xFF);
    }
}

void Fill(unsigned long megabytes, unsigned long characters) {
    std::string line(characters, '0');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('0' + i % 10);
    line += "\r\n";
    const unsigned long long total = megabytes * 1048576ULL;
    std::string chunk;
    for (unsigned long long written = 0; written < total; written += line.size()) {
        chunk += line;
        if (chunk.size() >= 65536) {
            if (!Write(STD_OUTPUT_HANDLE, chunk)) return;
            chunk.clear();
        }
    }
    Write(STD_OUTPUT_HANDLE, chunk);
}

void ReadInput() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        Write(STD_OUTPUT_HANDLE, std::string("standard input: none\r\n"));
        return;
    }
    unsigned long long total = 0;
    char buffer[4096];
    DWORD read = 0;
    DWORD error = 0;
    for (;;) {
        if (!ReadFile(input, buffer, sizeof buffer, &read, nullptr)) {
            error = GetLastError();
            break;
        }
        if (read == 0) break;
        total += read;
    }
    const std::string line = error == 0 || error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF
                                 ? "standard input: end after " + std::to_string(total) + " bytes\r\n"
                                 : "standard input: error " + std::to_string(error) + " after " +
                                       std::to_string(total) + " bytes\r\n";
    Write(STD_OUTPUT_HANDLE, line);
}

// The child gets our standard output and error, made inheritable, and
// nothing tells it when we end.
void StartChild(const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + startlog::OwnPath() + L"\" --child " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int Child(const wchar_t* arguments) {
    wchar_t* marker = nullptr;
    const unsigned long seconds = std::wcstoul(arguments, &marker, 10);
    while (*marker == L' ') ++marker;
    const std::wstring stem(marker);
    startlog::AppendToFile(stem + L"-started", "");
    for (unsigned long waited = 0; waited < seconds * 10 && !Exists(stem + L"-stop"); ++waited) Sleep(100);
    startlog::AppendToFile(stem + L"-ended", "");
    return 0;
}

std::vector<std::wstring> InstructionLines() {
    std::wstring path = startlog::OwnPath();
    const std::size_t dot = path.rfind(L'.');
    if (dot != std::wstring::npos && path.find(L'\\', dot) == std::wstring::npos) path.resize(dot);
    path += L".standin";
    std::vector<std::wstring> lines;
    // A 32-bit copy placed in the 64-bit system32 reads the file beside it
    // there, not the one in syswow64 where redirection would lead it.
    void* redirection = nullptr;
    const bool redirectionOff = Wow64DisableWow64FsRedirection(&redirection);
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (redirectionOff) Wow64RevertWow64FsRedirection(redirection);
    if (file == INVALID_HANDLE_VALUE) return lines;
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::wstring wide(line.size(), L'\0');
        wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, line.data(),
                                                                 static_cast<int>(line.size()), wide.data(),
                                                                 static_cast<int>(wide.size()))));
        if (!wide.empty() && wide[0] != L'#') lines.push_back(wide);
        start = end + 1;
    }
    return lines;
}

}  // namespace

int wmain() {
    const std::wstring commandLine = GetCommandLineW();
    const std::size_t child = commandLine.find(L" --child ");
    if (child != std::wstring::npos) return Child(commandLine.c_str() + child + 9);

    startlog::RecordStart();
    int exitCode = 0;
    bool inBlock = false;
    bool done = false;
    for (const std::wstring& line : InstructionLines()) {
        const std::size_t blank = line.find(L' ');
        const std::wstring step = line.substr(0, blank);
        const std::wstring argument = blank == std::wstring::npos ? std::wstring() : line.substr(blank + 1);
        if (step == L"when") {
            if (inBlock) done = true;
            inBlock = !done && commandLine.find(argument) != std::wstring::npos;
            continue;
        }
        if (!inBlock) continue;
        if (step == L"line") Write(STD_OUTPUT_HANDLE, Oem(argument) + "\r\n");
        else if (step == L"error-line") Write(STD_ERROR_HANDLE, Oem(argument) + "\r\n");
        else if (step == L"text") Write(STD_OUTPUT_HANDLE, Oem(argument));
        else if (step == L"utf16") {
            const std::wstring text = Unescape(argument);
            Write(STD_OUTPUT_HANDLE, text.data(), text.size() * sizeof(wchar_t));
        } else if (step == L"bytes") Write(STD_OUTPUT_HANDLE, HexBytes(argument));
        else if (step == L"fill") {
            wchar_t* rest = nullptr;
            const unsigned long megabytes = std::wcstoul(argument.c_str(), &rest, 10);
            Fill(megabytes, std::wcstoul(rest, nullptr, 10));
        } else if (step == L"read-input") ReadInput();
        else if (step == L"child") StartChild(argument);
        else if (step == L"keep") {
            const std::size_t split = argument.find(L' ');
            const std::wstring file = argument.substr(0, split);
            const HANDLE kept = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (kept != INVALID_HANDLE_VALUE) {
                const std::string text = split == std::wstring::npos ? std::string() : Oem(argument.substr(split + 1));
                DWORD written = 0;
                WriteFile(kept, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
                CloseHandle(kept);
            }
        } else if (step == L"show") {
            const HANDLE shown = CreateFileW(argument.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
            std::string bytes;
            if (shown != INVALID_HANDLE_VALUE) {
                char buffer[4096];
                DWORD read = 0;
                while (ReadFile(shown, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
                CloseHandle(shown);
            }
            Write(STD_OUTPUT_HANDLE, bytes + "\r\n");
        } else if (step == L"sleep") Sleep(std::wcstoul(argument.c_str(), nullptr, 10));
        else if (step == L"exit") exitCode = static_cast<int>(std::wcstoul(argument.c_str(), nullptr, 10));
    }
    return exitCode;
}
