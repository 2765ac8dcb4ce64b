// The guard on Windows: named kernel objects in the logon's Local\ namespace. The
// mutex's prior existence marks a later start; the auto-reset event carries the
// show request, so one wait consumes any number of requests.
#include <string>

#include "platform/errors.hpp"
#include "platform/instance.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {

struct Instance::State {
    HANDLE show_event = nullptr;
    HANDLE mutex = nullptr;
};

Instance::Instance(bool background) : state_(std::make_unique<State>()) {
    // The event comes first: a first instance then always finds it in place when
    // a later start can see its mutex.
    state_->show_event = CreateEventW(nullptr, FALSE, FALSE, L"Local\\KorvaltSyncShow");
    const DWORD event_error = state_->show_event == nullptr ? GetLastError() : ERROR_SUCCESS;
    state_->mutex = CreateMutexW(nullptr, FALSE, L"Local\\KorvaltSync");
    const DWORD mutex_error = GetLastError();
    primary_ = mutex_error != ERROR_ALREADY_EXISTS;
    if (state_->show_event == nullptr || state_->mutex == nullptr) {
        const DWORD code = state_->show_event == nullptr ? event_error : mutex_error;
        close();
        throw OsError("[WinError " + std::to_string(code) + "] " + system_message(code));
    }
    if (!primary_ && !background) SetEvent(state_->show_event);
}

Instance::~Instance() {
    close();
}

bool Instance::should_show() noexcept {
    if (!primary_ || state_->show_event == nullptr) return false;
    return WaitForSingleObject(state_->show_event, 0) == WAIT_OBJECT_0;
}

void Instance::close() noexcept {
    if (state_->show_event != nullptr) {
        CloseHandle(state_->show_event);
        state_->show_event = nullptr;
    }
    if (state_->mutex != nullptr) {
        CloseHandle(state_->mutex);
        state_->mutex = nullptr;
    }
}

}  // namespace korvalt::platform
