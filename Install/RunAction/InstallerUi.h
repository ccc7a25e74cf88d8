// What a program that stands in for the installer's user interface needs:
// shared by RunAction and the end-to-end driver. `Msi` gives the installer's
// functions under their names without the Msi prefix: `Linked` for a program
// that imports msi.dll, or the functions taken from a loaded msi.dll.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace installer_ui {

// The functions of the import library, for a program that links msi.dll.
struct Linked {
    static INSTALLUILEVEL SetInternalUI(INSTALLUILEVEL level, HWND* window) { return MsiSetInternalUI(level, window); }
    static UINT SetExternalUIRecord(INSTALLUI_HANDLER_RECORD handler, DWORD filter, LPVOID context,
                                    PINSTALLUI_HANDLER_RECORD previous) {
        return MsiSetExternalUIRecord(handler, filter, context, previous);
    }
    static UINT FormatRecordW(MSIHANDLE install, MSIHANDLE record, LPWSTR text, LPDWORD length) {
        return MsiFormatRecordW(install, record, text, length);
    }
};

// Gives every kind of message to `handler`, for the whole process, with no
// internal user interface. Call before the session opens.
template <class Msi> void Listen(const Msi& msi, INSTALLUI_HANDLER_RECORD handler) {
    const DWORD everything =
        INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING | INSTALLLOGMODE_USER |
        INSTALLLOGMODE_INFO | INSTALLLOGMODE_RESOLVESOURCE | INSTALLLOGMODE_OUTOFDISKSPACE |
        INSTALLLOGMODE_ACTIONSTART | INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_COMMONDATA |
        INSTALLLOGMODE_PROGRESS | INSTALLLOGMODE_INITIALIZE | INSTALLLOGMODE_TERMINATE | INSTALLLOGMODE_SHOWDIALOG;
    msi.SetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    msi.SetExternalUIRecord(handler, everything, nullptr, nullptr);
}

// A text the installer hands out in two calls: `call(buffer, &length)`
// first says how long the text is (ERROR_MORE_DATA), then fills a buffer of
// that length. Empty when it cannot be read.
template <class Call> std::wstring Fetched(Call call) {
    wchar_t none[1] = {0};
    DWORD length = 0;
    if (call(none, &length) != ERROR_MORE_DATA) return {};
    std::wstring text(length + 1, L'\0');
    length += 1;
    if (call(text.data(), &length) != ERROR_SUCCESS) return {};
    text.resize(length);
    return text;
}

// The record's text as the installer shows it: field 0 is a template,
// formatted on the session, so an unescaped bracket in it shows. Empty when
// the record cannot be formatted.
template <class Msi> std::wstring Formatted(const Msi& msi, MSIHANDLE session, MSIHANDLE record) {
    return Fetched([&](wchar_t* text, DWORD* length) { return msi.FormatRecordW(session, record, text, length); });
}

}  // namespace installer_ui
