#include "platform/proxy.hpp"

#include "platform/windows.hpp"
// After windows.h.
#include <iphlpapi.h>
#include <winhttp.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace korvalt::platform {
namespace {

// Where the user's Internet settings, the proxy's among them, are kept.
constexpr const wchar_t* INTERNET_SETTINGS_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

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
std::optional<std::vector<std::string>> automatic_proxies(const std::string& url,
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
        return std::vector<std::string>();
    return proxies_from_script(url, text_of(info.lpszProxy), text_of(info.lpszProxyBypass));
}

std::vector<std::string> look_up(const std::string& url) {
    IeSettings settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings)) return {};
    // As browsers do: the script or detection first; when it gives no answer, the proxy
    // set by hand, if any.
    if (auto decided = automatic_proxies(url, settings)) return *decided;
    if (settings.lpszProxy == nullptr) return {};
    if (auto proxy = proxy_from_settings(url, text_of(settings.lpszProxy),
                                         text_of(settings.lpszProxyBypass)))
        return {*proxy};
    return {};
}

// The origin of `url` ("https://host:port"): a script is asked about the origin alone,
// as browsers do for HTTPS addresses, so that every request to one service shares an
// answer.
std::string origin_of(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// A change that the system signals on an event, read without a thread of its own: the
// event is looked at when an answer is wanted, and the watch armed again once it fired.
class ChangeWatch {
  public:
    // `arm` asks for the next change to set the event; false when it cannot.
    explicit ChangeWatch(std::function<bool(HANDLE event)> arm) : arm_(std::move(arm)) {}
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Whether something changed since the last call. Without a working watch, always.
    bool fired() {
        if (event_ == nullptr) event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event_ == nullptr) return true;
        if (armed_ && WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) return false;
        ResetEvent(event_);
        armed_ = arm_(event_);
        return true;
    }

  private:
    std::function<bool(HANDLE)> arm_;
    HANDLE event_ = nullptr;
    bool armed_ = false;
};

// The answers of the last few minutes, by origin. A lookup can take seconds (automatic
// detection asks the network, a script is downloaded and run), and every request asks,
// the ranked window's polls included. All are dropped when the computer's addresses
// change (another network: NotifyAddrChange) or the user's Internet settings change;
// an origin's when a connection through its answer fails.
class Answers {
  public:
    std::vector<std::string> get(const std::string& url) {
        const std::string origin = origin_of(url);
        {
            std::lock_guard lock(mutex_);
            // Both looked at, so that both are armed again.
            const bool network = network_.fired();
            const bool settings = settings_.fired();
            if (network || settings) answers_.clear();
            const auto kept = answers_.find(origin);
            if (kept != answers_.end() &&
                std::chrono::steady_clock::now() - kept->second.at < PROXY_ANSWER_LIFETIME)
                return kept->second.ways;
        }
        // Looked up outside the lock: another origin's requests do not wait on it.
        std::vector<std::string> ways = look_up(origin + "/");
        std::lock_guard lock(mutex_);
        answers_[origin] = {ways, std::chrono::steady_clock::now()};
        return ways;
    }

    void forget(const std::string& url) {
        std::lock_guard lock(mutex_);
        answers_.erase(origin_of(url));
    }

  private:
    struct Answer {
        std::vector<std::string> ways;
        std::chrono::steady_clock::time_point at;
    };

    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    OVERLAPPED address_change_{};
    ChangeWatch network_{[this](HANDLE event) {
        address_change_ = OVERLAPPED{};
        address_change_.hEvent = event;
        HANDLE unused = nullptr;  // the system's; not to be closed
        return NotifyAddrChange(&unused, &address_change_) == ERROR_IO_PENDING;
    }};
    HKEY settings_key_ = nullptr;
    ChangeWatch settings_{[this](HANDLE event) {
        if (settings_key_ == nullptr &&
            RegOpenKeyExW(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, 0, KEY_NOTIFY,
                          &settings_key_) != ERROR_SUCCESS) {
            settings_key_ = nullptr;
            return false;
        }
        // Kept by the system whichever thread asked (workers come and go).
        return RegNotifyChangeKeyValue(
                   settings_key_, TRUE,
                   REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_THREAD_AGNOSTIC,
                   event, TRUE) == ERROR_SUCCESS;
    }};
};

Answers& answers() {
    // Never destroyed: a worker may ask while the process ends.
    static Answers* const kept = new Answers();
    return *kept;
}

}  // namespace

std::vector<std::string> system_proxies(const std::string& url) {
    return answers().get(url);
}

void proxy_failed(const std::string& url) {
    answers().forget(url);
}

bool proxy_login_from_session() {
    return true;
}

}  // namespace korvalt::platform
