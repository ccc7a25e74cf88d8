// No exception may leave a function that the DLL or the installer calls back
// into: each such function runs its body through Guarded.
#pragma once

#include <windows.h>

#include <new>

namespace runaction {

// Runs `body` and gives its result; an exception becomes `failed`, with the
// thread's last error saying what happened (memory, or anything else).
template <class Result, class Body> Result Guarded(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_INTERNAL_ERROR);
    }
    return failed;
}

}  // namespace runaction
