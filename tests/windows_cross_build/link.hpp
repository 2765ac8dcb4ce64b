// Folder links for the Windows tests. Wine 8 cannot make a link itself:
// CreateSymbolicLinkW reports success and makes nothing, FSCTL_SET_REPARSE_POINT
// fails with ERROR_NOT_SUPPORTED and "mklink /J" fails to open the new folder. It
// does present a link of the host system as a Windows link (a reparse point that
// opening follows), so under Wine the host's own ln makes it and rm removes it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/windows.hpp"

namespace korvalt::test {

class FolderLink {
  public:
    // Makes `link` a symbolic link to the folder `target`; made() says whether it is there.
    FolderLink(const std::filesystem::path& target, std::filesystem::path link)
        : link_(std::move(link)) {
        if (!under_wine()) {
            constexpr DWORD UNPRIVILEGED = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
            made_ = CreateSymbolicLinkW(link_.c_str(), target.c_str(),
                                        SYMBOLIC_LINK_FLAG_DIRECTORY | UNPRIVILEGED) != FALSE;
            return;
        }
        made_ = on_host(L"ln -s -- " + host_name(target) + L" " + host_name(link_), true);
    }
    // Removes the link itself before the test's folder goes: the C++ library's
    // removal would follow it and never end.
    ~FolderLink() {
        if (!made_) return;
        if (under_wine()) {
            on_host(L"rm -- " + host_name(link_), false);
        } else {
            RemoveDirectoryW(link_.c_str());
        }
    }
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

    bool made() const { return made_; }

  private:
    using UnixName = char*(CDECL*)(LPCWSTR);

    static UnixName unix_name() {
        return reinterpret_cast<UnixName>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    }
    static bool under_wine() { return unix_name() != nullptr; }

    // The host's name for `path`, quoted for the command line.
    static std::wstring host_name(const std::filesystem::path& path) {
        char* name = unix_name()(path.c_str());
        if (name == nullptr) return L"\"\"";
        std::wstring text = L"\"" + platform::widen(name) + L"\"";
        HeapFree(GetProcessHeap(), 0, name);
        return text;
    }

    // Runs a host tool from /bin. Wine cannot wait on a host process's handle, so the
    // link's arrival (or departure) is the answer.
    bool on_host(std::wstring command, bool link_expected) const {
        const std::wstring program = L"Z:\\bin\\" + command.substr(0, command.find(L' '));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            return false;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((GetFileAttributesW(link_.c_str()) != INVALID_FILE_ATTRIBUTES) != link_expected) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::filesystem::path link_;
    bool made_ = false;
};

}  // namespace korvalt::test
