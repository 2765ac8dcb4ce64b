#include "platform/proxy.hpp"

#include "platform/windows.hpp"
// After windows.h.
#include <winhttp.h>

namespace korvalt::platform {
namespace {

std::string text_of(const wchar_t* text) {
    return text != nullptr ? narrow(text) : std::string();
}

// The strings WinHTTP hands over are ours to free.
struct IeSettings : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    IeSettings() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
    ~IeSettings() {
        for (wchar_t* text : {lpszAutoConfigUrl, lpszProxy, lpszProxyBypass})
            if (text != nullptr) GlobalFree(text);
    }
    IeSettings(const IeSettings&) = delete;
    IeSettings& operator=(const IeSettings&) = delete;
};

struct ProxyInfo : WINHTTP_PROXY_INFO {
    ProxyInfo() : WINHTTP_PROXY_INFO{} {}
    ~ProxyInfo() {
        for (wchar_t* text : {lpszProxy, lpszProxyBypass})
            if (text != nullptr) GlobalFree(text);
    }
    ProxyInfo(const ProxyInfo&) = delete;
    ProxyInfo& operator=(const ProxyInfo&) = delete;
};

// One WinHTTP session for the process, never closed (a worker may be in it while the
// process ends): it keeps what it learnt of the configuration script between requests.
HINTERNET session() {
    static HINTERNET const opened = [] {
        HINTERNET handle = WinHttpOpen(L"Korvalt Sync", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        // A configuration script that does not come is no reason to wait long.
        if (handle != nullptr) WinHttpSetTimeouts(handle, 5000, 5000, 5000, 5000);
        return handle;
    }();
    return opened;
}

// What the configuration script, or automatic detection, says about `url`; absent when
// neither is set or neither gave an answer.
std::optional<std::optional<std::string>> automatic_proxy(const std::string& url,
                                                          const IeSettings& settings) {
    if (!settings.fAutoDetect && settings.lpszAutoConfigUrl == nullptr) return std::nullopt;
    if (session() == nullptr) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.lpszAutoConfigUrl != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    }
    if (settings.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    ProxyInfo info;
    if (!WinHttpGetProxyForUrl(session(), widen(url).c_str(), &options, &info)) return std::nullopt;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || info.lpszProxy == nullptr)
        return std::optional<std::string>();
    return proxy_from_settings(url, text_of(info.lpszProxy), text_of(info.lpszProxyBypass));
}

}  // namespace

std::optional<std::string> system_proxy(const std::string& url) {
    IeSettings settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return std::nullopt;
    // As browsers do: the script or detection first; when it gives no answer, the proxy
    // set by hand, if any.
    if (auto decided = automatic_proxy(url, settings)) return *decided;
    if (settings.lpszProxy == nullptr) return std::nullopt;
    return proxy_from_settings(url, text_of(settings.lpszProxy), text_of(settings.lpszProxyBypass));
}

}  // namespace korvalt::platform
