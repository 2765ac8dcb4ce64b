#include "platform/windows.hpp"  // before shellapi.h, which needs windows.h

#include <objbase.h>
#include <shellapi.h>

#include "platform/browser.hpp"

namespace korvalt::platform {
namespace {

// ShellExecute may hand the address to a shell extension that is a COM object, so
// the calling thread needs COM, in a single-threaded apartment; ours are worker
// threads that have none of their own. A thread that already has COM in another
// mode (RPC_E_CHANGED_MODE) keeps it, and it is not ours to release.
class ComForShell {
  public:
    ComForShell()
        : initialised_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComForShell() {
        if (initialised_) CoUninitialize();  // S_FALSE too: every success counts once
    }
    ComForShell(const ComForShell&) = delete;
    ComForShell& operator=(const ComForShell&) = delete;

  private:
    bool initialised_;
};

}  // namespace

bool open_in_browser(const std::string& url) {
    const ComForShell com;
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace korvalt::platform
