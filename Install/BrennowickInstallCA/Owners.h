// Owners of the platform's handles: each releases what it holds in its
// destructor, on every path out of the scope that acquired it.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace ca {

template <class Handle, auto Release>
class UniqueAny {
public:
    UniqueAny() noexcept = default;
    explicit UniqueAny(Handle handle) noexcept : handle_(handle) {}
    UniqueAny(UniqueAny&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, Handle{}));
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    ~UniqueAny() { reset(); }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Handle{}; }
    // For out-parameters: releases what is held and gives the slot to fill.
    Handle* put() noexcept {
        reset();
        return &handle_;
    }
    void reset(Handle handle = Handle{}) noexcept {
        if (handle_ != Handle{}) Release(handle_);
        handle_ = handle;
    }

private:
    Handle handle_{};
};

namespace release {
inline void Record(win::MsiHandle record) noexcept { win::MsiCloseHandle(record); }
inline void Key(win::HKey key) noexcept { win::RegCloseKey(key); }
inline void KernelHandle(win::Handle handle) noexcept { win::CloseHandle(handle); }
inline void Sid(win::Sid sid) noexcept { win::FreeSid(sid); }
inline void Descriptor(win::SecurityDescriptor descriptor) noexcept {
    win::LocalFree(reinterpret_cast<void*>(static_cast<std::uintptr_t>(descriptor)));
}
inline void LocalText(char16_t* text) noexcept { win::LocalFree(text); }
inline void Search(win::FindHandle search) noexcept {
    if (search != win::InvalidFindHandle) win::FindClose(search);
}
inline void Service(win::ScHandle handle) noexcept { win::CloseServiceHandle(handle); }
}  // namespace release

using UniqueRecord = UniqueAny<win::MsiHandle, &release::Record>;
using UniqueHKey = UniqueAny<win::HKey, &release::Key>;
using UniqueHandle = UniqueAny<win::Handle, &release::KernelHandle>;
using UniqueSid = UniqueAny<win::Sid, &release::Sid>;
// Memory that the security functions allocate for the caller (LocalFree's).
using UniqueSecurityDescriptor = UniqueAny<win::SecurityDescriptor, &release::Descriptor>;
using UniqueLocalText = UniqueAny<char16_t*, &release::LocalText>;
// FindFirstFileW answers InvalidFindHandle on failure, never 0.
using UniqueSearch = UniqueAny<win::FindHandle, &release::Search>;
using UniqueScHandle = UniqueAny<win::ScHandle, &release::Service>;

// The attribute list of a process start, in memory of its own; deleted and
// freed together.
class UniqueAttributeList {
public:
    UniqueAttributeList() noexcept = default;
    UniqueAttributeList(const UniqueAttributeList&) = delete;
    UniqueAttributeList& operator=(const UniqueAttributeList&) = delete;
    ~UniqueAttributeList() { reset(); }

    // Makes a list for `attributeCount` attributes. Returns 0, or the error of
    // InitializeProcThreadAttributeList (the list is then empty).
    std::uint32_t Initialize(std::uint32_t attributeCount) {
        reset();
        std::size_t bytes = 0;
        if (win::InitializeProcThreadAttributeList(nullptr, attributeCount, &bytes)) return win::ErrorInvalidParameter;
        if (const std::uint32_t error = win::GetLastError(); error != win::ErrorInsufficientBuffer) return error;
        memory_ = std::make_unique<std::byte[]>(bytes);
        if (!win::InitializeProcThreadAttributeList(memory_.get(), attributeCount, &bytes)) {
            const std::uint32_t error = win::GetLastError();
            memory_.reset();
            return error;
        }
        return win::ErrorSuccess;
    }
    void* get() const noexcept { return memory_.get(); }
    void reset() noexcept {
        if (memory_) win::DeleteProcThreadAttributeList(memory_.get());
        memory_.reset();
    }

private:
    std::unique_ptr<std::byte[]> memory_;
};

}  // namespace ca
