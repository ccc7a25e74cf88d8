// What a program that stands in for the installer's user interface needs:
// shared by RunAction and the end-to-end driver.
#pragma once

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace installer_ui {

// Gives every kind of message to `handler`, for the whole process, with no
// internal user interface. Call before the session opens.
inline void Listen(INSTALLUI_HANDLER_RECORD handler) {
    const DWORD everything =
        INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING | INSTALLLOGMODE_USER |
        INSTALLLOGMODE_INFO | INSTALLLOGMODE_RESOLVESOURCE | INSTALLLOGMODE_OUTOFDISKSPACE |
        INSTALLLOGMODE_ACTIONSTART | INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_COMMONDATA |
        INSTALLLOGMODE_PROGRESS | INSTALLLOGMODE_INITIALIZE | INSTALLLOGMODE_TERMINATE | INSTALLLOGMODE_SHOWDIALOG;
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    MsiSetExternalUIRecord(handler, everything, nullptr, nullptr);
}

// The record's text as the installer shows it: field 0 is a template,
// formatted on the session, so an unescaped bracket in it shows. Empty when
// the record cannot be formatted.
inline std::wstring Formatted(MSIHANDLE session, MSIHANDLE record) {
    wchar_t none[1] = {0};
    DWORD length = 0;
    if (MsiFormatRecordW(session, record, none, &length) != ERROR_MORE_DATA) return {};
    std::wstring text(length + 1, L'\0');
    length += 1;
    if (MsiFormatRecordW(session, record, text.data(), &length) != ERROR_SUCCESS) return {};
    text.resize(length);
    return text;
}

}  // namespace installer_ui
