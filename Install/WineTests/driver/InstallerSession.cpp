#include "InstallerSession.h"

#include "InstallerUi.h"
#include "Texts.h"

#include <msiquery.h>

namespace e2e {
namespace {

struct Recording {
    bool active = false;
    MSIHANDLE session = 0;
    int answer = 0;
    std::vector<Message> messages;
};
Recording recording;

int WINAPI RecordMessage(LPVOID, UINT type, MSIHANDLE record) {
    if (!recording.active) return 0;
    // The actions' progress text and progress messages are for a dialog:
    // the cases check the log's lines and message boxes, and no case's
    // answer is meant as the user's Cancel.
    if ((type >> 24) == (INSTALLMESSAGE_ACTIONDATA >> 24) || (type >> 24) == (INSTALLMESSAGE_PROGRESS >> 24)) return 0;
    recording.messages.push_back(Message{type, installer_ui::Formatted(installer_ui::Linked{}, recording.session, record)});
    return recording.answer;
}

}  // namespace

void InstallMessageRecorder() {
    installer_ui::Listen(installer_ui::Linked{}, RecordMessage);
}

InstallerSession::InstallerSession(const std::wstring& package, std::vector<std::string>& problems) {
    const UINT opened = MsiOpenPackageW(package.c_str(), &handle_);
    if (opened != ERROR_SUCCESS) {
        handle_ = 0;
        problems.push_back("MsiOpenPackageW(" + Quoted(package) + ") failed: " + std::to_string(opened));
    }
}

InstallerSession::~InstallerSession() {
    if (handle_ != 0) MsiCloseHandle(handle_);
}

std::wstring InstallerSession::Property(const std::wstring& name) const {
    wchar_t none[1] = {0};
    DWORD length = 0;
    if (MsiGetPropertyW(handle_, name.c_str(), none, &length) != ERROR_MORE_DATA) return {};
    std::wstring value(length + 1, L'\0');
    length += 1;
    if (MsiGetPropertyW(handle_, name.c_str(), value.data(), &length) != ERROR_SUCCESS) return {};
    value.resize(length);
    return value;
}

bool InstallerSession::SetProperty(const std::wstring& name, const std::wstring& value) const {
    return MsiSetPropertyW(handle_, name.c_str(), value.c_str()) == ERROR_SUCCESS;
}

void InstallerSession::StartRecording(int answer) {
    recording = Recording{true, handle_, answer, {}};
}

std::vector<Message> InstallerSession::StopRecording() {
    recording.active = false;
    return std::move(recording.messages);
}

}  // namespace e2e
