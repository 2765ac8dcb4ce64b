// The guard on Windows: named kernel objects in the logon's Local\ namespace. The
// mutex's prior existence marks a later start; the auto-reset event carries the
// show request, so one wait consumes any number of requests. A small named mapping
// carries the first instance's process id: Windows lets a process bring its window
// to the front only when the process the user just started hands it that right, and
// that needs the id.
//
// A first start with administrator rights makes objects that an ordinary process may
// not open with their default access list: the objects grant the user's own account
// full access, and an object that refuses us all the same (made before that, or by a
// process at a higher integrity level) means that an instance runs.
//
// The first instance learns of a request from a thread that waits on the event, so
// that nobody asks it on a clock.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "platform/instance.hpp"
#include "platform/windows.hpp"

#include <sddl.h>

namespace korvalt::platform {

struct Instance::State {
    HANDLE show_event = nullptr;
    HANDLE mutex = nullptr;
    HANDLE first_process = nullptr;
    LONG* first_process_id = nullptr;  // in the mapping; 0 until the first instance writes it
    // Set to end the watching thread; its wait on the auto-reset event consumes the
    // request, so it leaves it here for should_show().
    HANDLE watch_stop = nullptr;
    std::shared_ptr<std::atomic<bool>> watched_request;
};

namespace {

// Full access for the user this process runs as and for SYSTEM; null attributes (the
// default access list) when the account cannot be read.
class ObjectAccess {
  public:
    ObjectAccess() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        wchar_t* sid = nullptr;
        if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            const std::wstring sddl = L"D:(A;;GA;;;" + std::wstring(sid) + L")(A;;GA;;;SY)";
            LocalFree(sid);
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor_, nullptr)) {
                attributes_ = {sizeof attributes_, descriptor_, FALSE};
            }
        }
        CloseHandle(token);
    }
    ~ObjectAccess() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    ObjectAccess(const ObjectAccess&) = delete;
    ObjectAccess& operator=(const ObjectAccess&) = delete;
    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The mapping is a convenience: without it the raised window only flashes, so a
// mapping that cannot be had (a name taken by another kind of object) stops nothing.
void open_first_process(HANDLE& mapping, LONG*& id, SECURITY_ATTRIBUTES* access) noexcept {
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, access, PAGE_READWRITE, 0, sizeof(LONG),
                                 L"Local\\KorvaltSyncProcess");
    if (mapping == nullptr) return;
    id = static_cast<LONG*>(
        MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
}

void close_handle(HANDLE& handle) noexcept {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

Instance::Instance(bool background) : state_(std::make_unique<State>()) {
    ObjectAccess access;
    // The event and the mapping come first: a first instance then always finds them
    // in place when a later start can see its mutex.
    state_->show_event = CreateEventW(access.get(), FALSE, FALSE, L"Local\\KorvaltSyncShow");
    DWORD event_error = state_->show_event == nullptr ? GetLastError() : ERROR_SUCCESS;
    if (event_error == ERROR_ACCESS_DENIED) {
        // Refused all access: signalling may still be allowed, which is all a later
        // start needs.
        state_->show_event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\KorvaltSyncShow");
    }
    open_first_process(state_->first_process, state_->first_process_id, access.get());
    state_->mutex = CreateMutexW(access.get(), FALSE, L"Local\\KorvaltSync");
    const DWORD mutex_error = GetLastError();
    // An object that exists and refuses us belongs to a running instance.
    const bool refused = event_error == ERROR_ACCESS_DENIED || mutex_error == ERROR_ACCESS_DENIED;
    primary_ = !refused && mutex_error != ERROR_ALREADY_EXISTS;
    const bool failed = (state_->show_event == nullptr && event_error != ERROR_ACCESS_DENIED) ||
                        (state_->mutex == nullptr && mutex_error != ERROR_ACCESS_DENIED);
    if (failed) {
        const DWORD code = state_->show_event == nullptr ? event_error : mutex_error;
        close();
        throw OsError("[WinError " + std::to_string(code) + "] " + system_message(code));
    }
    if (LONG* id = state_->first_process_id) {
        if (primary_) {
            InterlockedExchange(id, static_cast<LONG>(GetCurrentProcessId()));
        } else if (const LONG first = InterlockedCompareExchange(id, 0, 0); first != 0) {
            // A start racing the first instance's own start may find no id yet; its
            // request still shows the window, only without the foreground.
            first_process_ = static_cast<DWORD>(first);
        }
    }
    if (!primary_ && !background && state_->show_event != nullptr) {
        if (first_process_) AllowSetForegroundWindow(static_cast<DWORD>(*first_process_));
        SetEvent(state_->show_event);
    }
}

Instance::~Instance() {
    close();
}

bool Instance::should_show() noexcept {
    if (!primary_ || state_->show_event == nullptr) return false;
    const bool watched = state_->watched_request && state_->watched_request->exchange(false);
    // Both consumed: requests that came together are one show.
    return WaitForSingleObject(state_->show_event, 0) == WAIT_OBJECT_0 || watched;
}

namespace {

HANDLE duplicate(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

void Instance::watch(std::function<void()> notify) {
    if (!primary_ || state_->show_event == nullptr || state_->watch_stop != nullptr) return;
    state_->watch_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state_->watch_stop == nullptr) {
        const DWORD code = GetLastError();
        throw OsError("[WinError " + std::to_string(code) + "] " + system_message(code));
    }
    // The thread waits on handles of its own: closing the guard's while a wait is
    // under way on them would be undefined.
    HANDLE show = duplicate(state_->show_event);
    HANDLE stop = duplicate(state_->watch_stop);
    if (show == nullptr || stop == nullptr) {
        const DWORD code = GetLastError();
        close_handle(show);
        close_handle(stop);
        close_handle(state_->watch_stop);
        throw OsError("[WinError " + std::to_string(code) + "] " + system_message(code));
    }
    state_->watched_request = std::make_shared<std::atomic<bool>>(false);
    // Detached: it ends when the guard is closed, and the process may end before that.
    std::thread([show, stop, request = state_->watched_request, notify = std::move(notify)] {
        HANDLE waits[2] = {stop, show};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            request->store(true);
            notify();
        }
        CloseHandle(show);
        CloseHandle(stop);
    }).detach();
}

void Instance::close() noexcept {
    if (state_->watch_stop != nullptr) SetEvent(state_->watch_stop);  // ends the watching thread
    close_handle(state_->watch_stop);
    close_handle(state_->show_event);
    close_handle(state_->mutex);
    if (state_->first_process_id != nullptr) {
        UnmapViewOfFile(state_->first_process_id);
        state_->first_process_id = nullptr;
    }
    close_handle(state_->first_process);
}

}  // namespace korvalt::platform
