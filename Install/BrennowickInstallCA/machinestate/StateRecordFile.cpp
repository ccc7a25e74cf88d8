#include "StateRecordFile.h"

#include "../Owners.h"
#include "../SessionServices.h"

#include <algorithm>

namespace ca {

FileFailure WriteFileWhole(const Text& path, std::string_view bytes) {
    const Text partial = path + u".partial";
    FileFailure failure;
    {
        const win::Handle opened = win::CreateFileW(partial.c_str(), win::GenericWrite, 0, false, win::CreateAlways,
                                                    win::FileAttributeNormal);
        if (opened == win::InvalidHandleValue) return {u"CreateFileW", win::GetLastError()};
        UniqueHandle file(opened);
        std::size_t at = 0;
        while (at < bytes.size() && failure.function == nullptr) {
            const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
            std::uint32_t written = 0;
            if (!win::WriteFile(file.get(), bytes.data() + at, chunk, &written))
                failure = {u"WriteFile", win::GetLastError()};
            else if (written == 0)
                failure = {u"WriteFile", win::ErrorWriteFault};
            at += written;
        }
        if (failure.function == nullptr && !win::FlushFileBuffers(file.get()))
            failure = {u"FlushFileBuffers", win::GetLastError()};
    }
    if (failure.function == nullptr &&
        !win::MoveFileExW(partial.c_str(), path.c_str(), win::MovefileReplaceExisting | win::MovefileWriteThrough))
        failure = {u"MoveFileExW", win::GetLastError()};
    if (failure.function != nullptr) win::DeleteFileW(partial.c_str());
    return failure;
}

std::uint32_t ReadFileUpTo(const Text& path, std::size_t limit, std::string& bytes, bool othersMayWrite) {
    bytes.clear();
    const std::uint32_t share =
        win::FileShareRead | (othersMayWrite ? win::FileShareWrite | win::FileShareDelete : 0u);
    const win::Handle opened = win::CreateFileW(path.c_str(), win::GenericRead, share, false, win::OpenExisting,
                                                win::FileAttributeNormal);
    if (opened == win::InvalidHandleValue) return win::GetLastError();
    UniqueHandle file(opened);
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        std::uint32_t read = 0;
        const auto wanted = static_cast<std::uint32_t>(std::min(sizeof buffer, limit - bytes.size()));
        if (!win::ReadFile(file.get(), buffer, wanted, &read)) return win::GetLastError();
        if (read == 0) break;
        bytes.append(buffer, read);
    }
    return win::ErrorSuccess;
}

bool IsProductCode(TextView code) {
    if (code.size() != 38 || code.front() != u'{' || code.back() != u'}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char16_t c = code[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
        if (dash ? c != u'-' : !hex) return false;
    }
    return true;
}

Text StateRecordPath(const Text& windowsFolder, const Text& productCode) {
    return JoinPath(JoinPath(windowsFolder, u"Installer"), productCode + u".brennowick-state");
}

Text StartWordPath(const Text& windowsFolder, const Text& productCode) {
    return JoinPath(JoinPath(windowsFolder, u"Installer"), productCode + u".brennowick-started");
}

}  // namespace ca
