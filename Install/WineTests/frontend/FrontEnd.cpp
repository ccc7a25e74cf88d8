// An installer front end of the tests' own: installs a package with
// MsiInstallProductW and an external UI handler, as a product's setup program
// with its own dialog would, writes down what that dialog would show, and
// presses Cancel when the test says so.
//
//   BrennowickFrontEnd.exe --package <msi> --record <file> [--cancel-when <file>]
//                          [--cancel-after <text>] [<property>=<value> ...]
//
// The record (UTF-8, one line per event) holds, each after the milliseconds
// since the program started and a tab:
//
//   actionstart\t<text>    each INSTALLMESSAGE_ACTIONSTART
//   actiondata\t<text>     each INSTALLMESSAGE_ACTIONDATA, as the handler got it
//   progress\t<text>       each INSTALLMESSAGE_PROGRESS ("1: <type> 2: ...")
//   info\t<text>           each INSTALLMESSAGE_INFO: the lines of the verbose log, the
//                          engine's "Action start" and "Action ended" among them (Wine
//                          writes no log file of what a handler has taken)
//   cancel\t<text>         the first IDCANCEL answered, and the message it answered
//   result\t<code>         what MsiInstallProductW returned, when it returned
//
// With --cancel-when, the handler answers IDCANCEL to every progress and
// action-data message once the file exists (a slow stand-in makes it when it
// starts), as a dialog keeps answering Cancel once it was pressed; before that,
// and to every other message, it answers IDOK. With --cancel-after, the same
// once an INSTALLMESSAGE_INFO (a log line) that begins with the text came: a
// Cancel pressed right after an action has written that line. The exit code is
// the result.
#include "StartLog.h"

#include <msi.h>

#include <string>

namespace {

struct Options {
    std::wstring package;
    std::wstring record;
    std::wstring cancelWhen;
    std::wstring cancelAfter;
    std::wstring properties;
};

class Recorder {
public:
    explicit Recorder(const std::wstring& path)
        : file_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
        InitializeCriticalSection(&lock_);
        QueryPerformanceFrequency(&frequency_);
        QueryPerformanceCounter(&start_);
    }
    ~Recorder() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        DeleteCriticalSection(&lock_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool Open() const { return file_ != INVALID_HANDLE_VALUE; }

    // One line; line ends inside the text become blanks, so that each event
    // stays on a line of its own.
    void Write(const char* kind, const std::wstring& text) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const long long milliseconds = (now.QuadPart - start_.QuadPart) * 1000 / frequency_.QuadPart;
        std::wstring flat = text;
        for (wchar_t& c : flat)
            if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
        std::string line = std::to_string(milliseconds) + "\t" + kind + "\t" + startlog::Encode(CP_UTF8, flat) + "\n";
        EnterCriticalSection(&lock_);
        DWORD written = 0;
        WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        LeaveCriticalSection(&lock_);
    }

private:
    HANDLE file_;
    CRITICAL_SECTION lock_;
    LARGE_INTEGER frequency_;
    LARGE_INTEGER start_;
};

struct Dialog {
    Recorder* recorder;
    std::wstring cancelWhen;
    std::wstring cancelAfter;
    volatile LONG lineSeen;
    volatile LONG cancelled;
};

bool CancelPressed(Dialog& dialog) {
    if (!dialog.cancelAfter.empty()) return dialog.lineSeen != 0;
    return !dialog.cancelWhen.empty() && GetFileAttributesW(dialog.cancelWhen.c_str()) != INVALID_FILE_ATTRIBUTES;
}

INT CALLBACK Handler(LPVOID context, UINT type, LPCWSTR message) {
    Dialog& dialog = *static_cast<Dialog*>(context);
    const std::wstring text = message != nullptr ? message : L"";
    const UINT kind = type & 0xFF000000u;
    const char* name = kind == INSTALLMESSAGE_ACTIONSTART  ? "actionstart"
                       : kind == INSTALLMESSAGE_ACTIONDATA ? "actiondata"
                       : kind == INSTALLMESSAGE_PROGRESS   ? "progress"
                       : kind == INSTALLMESSAGE_INFO       ? "info"
                                                           : nullptr;
    if (name != nullptr) dialog.recorder->Write(name, text);
    if (kind == INSTALLMESSAGE_INFO && !dialog.cancelAfter.empty() && text.rfind(dialog.cancelAfter, 0) == 0)
        InterlockedExchange(&dialog.lineSeen, 1);
    if (kind != INSTALLMESSAGE_PROGRESS && kind != INSTALLMESSAGE_ACTIONDATA) return IDOK;
    if (dialog.cancelled != 0) return IDCANCEL;
    if (!CancelPressed(dialog)) return IDOK;
    if (InterlockedExchange(&dialog.cancelled, 1) == 0) dialog.recorder->Write("cancel", text);
    return IDCANCEL;
}

bool Parse(int count, wchar_t** arguments, Options& options) {
    for (int i = 1; i < count; ++i) {
        const std::wstring argument = arguments[i];
        std::wstring* value = argument == L"--package"        ? &options.package
                              : argument == L"--record"       ? &options.record
                              : argument == L"--cancel-when"  ? &options.cancelWhen
                              : argument == L"--cancel-after" ? &options.cancelAfter
                                                              : nullptr;
        if (value != nullptr) {
            if (++i == count) return false;
            *value = arguments[i];
            continue;
        }
        if (argument.find(L'=') == std::wstring::npos) return false;
        // PROPERTY=value; a value with a blank is quoted for the engine.
        const std::size_t equals = argument.find(L'=');
        const std::wstring valueText = argument.substr(equals + 1);
        if (!options.properties.empty()) options.properties += L' ';
        options.properties += argument.substr(0, equals + 1) +
                              (valueText.find(L' ') == std::wstring::npos ? valueText : L"\"" + valueText + L"\"");
    }
    return !options.package.empty() && !options.record.empty();
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
    Options options;
    if (!Parse(count, arguments, options)) {
        const char usage[] = "usage: BrennowickFrontEnd --package <msi> --record <file> [--cancel-when <file>] "
                             "[--cancel-after <text>] [PROPERTY=value ...]\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), usage, sizeof usage - 1, &written, nullptr);
        return 87;
    }
    Recorder recorder(options.record);
    if (!recorder.Open()) return 82;
    Dialog dialog{&recorder, options.cancelWhen, options.cancelAfter, 0, 0};

    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIW(Handler,
                      INSTALLLOGMODE_PROGRESS | INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_ACTIONSTART |
                          INSTALLLOGMODE_INFO,
                      &dialog);
    const UINT result = MsiInstallProductW(options.package.c_str(), options.properties.c_str());
    recorder.Write("result", std::to_wstring(result));
    return static_cast<int>(result);
}
