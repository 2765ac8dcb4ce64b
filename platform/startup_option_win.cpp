// The logon option on Windows: a shell link in the user's Startup folder, written in
// this process through the shell's link object (IShellLinkW saved by IPersistFile),
// the object that WScript.Shell wraps. No script host is started: application control
// refuses PowerShell's COM objects, a cold PowerShell can take longer than a player
// waits, and security software looks askance at a program whose child writes into
// the Startup folder.
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/startup.hpp"
#include "platform/windows.hpp"
// After windows.h: the shell's link object.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace korvalt::platform {
namespace {

// COM for this thread for the scope. A thread where COM already runs in another
// apartment (RPC_E_CHANGED_MODE) can still use the in-process link object.
class ComScope {
  public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

  private:
    HRESULT result_;
};

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return pointer_; }
    T** put() { return &pointer_; }
    void** put_void() { return reinterpret_cast<void**>(&pointer_); }

  private:
    T* pointer_ = nullptr;
};

void check(HRESULT result, const std::filesystem::path& link) {
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        throw OsError("Le raccourci n’a pas pu être écrit : [" + std::string(code) + "] " +
                      system_message(static_cast<DWORD>(result)) + " : " + path_utf8(link));
    }
}

}  // namespace

void create_startup_shortcut(const std::filesystem::path& executable) {
    const std::filesystem::path link = startup_shortcut();
    std::error_code error;
    std::filesystem::create_directories(link.parent_path(), error);
    if (error)
        throw OsError(from_system_encoding(error.message()) + " : " +
                      path_utf8(link.parent_path()));

    const ComScope com;
    check(com.result(), link);
    ComPtr<IShellLinkW> shell_link;
    check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                           shell_link.put_void()),
          link);
    ComPtr<IPersistFile> file;
    check(shell_link->QueryInterface(IID_IPersistFile, file.put_void()), link);
    // An existing shortcut keeps what else it holds (icon, working folder, ...), as
    // WScript.Shell keeps it: only the target and the argument are set. One that cannot
    // be read is written anew.
    if (std::filesystem::is_regular_file(link, error)) file->Load(link.c_str(), STGM_READ);
    check(shell_link->SetPath(executable.c_str()), link);
    check(shell_link->SetArguments(L"--background"), link);
    check(file->Save(link.c_str(), TRUE), link);
    // Success is the file: the box must never show a shortcut that is not there.
    if (!std::filesystem::is_regular_file(link, error)) {
        throw OsError("Le raccourci n’a pas été écrit : " + path_utf8(link));
    }
    // The player asks for it again: a refusal recorded in Windows' Startup settings
    // would otherwise keep it from running.
    forget_startup_refusal();
}

}  // namespace korvalt::platform
