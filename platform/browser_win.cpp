#include "platform/windows.hpp"  // before shellapi.h, which needs windows.h

#include <shellapi.h>

#include "platform/browser.hpp"

namespace korvalt::platform {

bool open_in_browser(const std::string& url) {
    HINSTANCE result = ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr,
                                     SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace korvalt::platform
