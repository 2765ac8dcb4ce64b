// libcurl, loaded when the program makes its first request rather than when it starts.
// Debian's libcurl brings some twenty-five libraries with it (TLS, Kerberos, LDAP, SSH,
// RTMP), and the GnuTLS that RTMP links initialises itself as soon as it is loaded:
// about 5 MiB resident in a program that may sit for hours without a single request,
// such as a main window with no save chosen yet. These stand in for the few libcurl
// functions the HTTP client calls and forward to the library once it is loaded. The
// Windows build links its static libcurl directly and has no use for this.
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would rename our definitions
#include <curl/curl.h>

#include <cstdarg>

#include "sync/on_demand.hpp"

namespace {

struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_share_init) share_init = nullptr;
    decltype(&curl_share_setopt) share_setopt = nullptr;
    decltype(&curl_share_cleanup) share_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_version_info) version_info = nullptr;
};

// Loaded once, by whichever thread asks first.
const Curl* curl() {
    using korvalt::on_demand::find;
    static const Curl* const loaded = []() -> const Curl* {
        void* library = korvalt::on_demand::open("libcurl.so.4");
        if (library == nullptr) return nullptr;
        static Curl functions;
        const bool complete = find(library, "curl_global_init", functions.global_init) &&
                              find(library, "curl_easy_init", functions.easy_init) &&
                              find(library, "curl_easy_setopt", functions.easy_setopt) &&
                              find(library, "curl_easy_perform", functions.easy_perform) &&
                              find(library, "curl_easy_getinfo", functions.easy_getinfo) &&
                              find(library, "curl_easy_cleanup", functions.easy_cleanup) &&
                              find(library, "curl_easy_reset", functions.easy_reset) &&
                              find(library, "curl_share_init", functions.share_init) &&
                              find(library, "curl_share_setopt", functions.share_setopt) &&
                              find(library, "curl_share_cleanup", functions.share_cleanup) &&
                              find(library, "curl_easy_strerror", functions.easy_strerror) &&
                              find(library, "curl_slist_append", functions.slist_append) &&
                              find(library, "curl_slist_free_all", functions.slist_free_all) &&
                              find(library, "curl_version_info", functions.version_info);
        return complete ? &functions : nullptr;
    }();
    return loaded;
}

}  // namespace

// Without the library every request fails at its first step, the global set-up, and
// the client reports that it is unavailable.
CURLcode curl_global_init(long flags) {
    return curl() ? curl()->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    return curl() ? curl()->easy_init() : nullptr;
}

// The one argument after the option is a long, an object pointer, a function pointer
// or a curl_off_t, as the option's number range says; libcurl reads it the same way.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    if (!curl()) return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = curl()->easy_setopt(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = curl()->easy_setopt(handle, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Any = void (*)();
        result = curl()->easy_setopt(handle, option, va_arg(arguments, Any));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = curl()->easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = curl()->easy_setopt(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

CURLcode curl_easy_perform(CURL* handle) {
    return curl() ? curl()->easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    if (!curl()) return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = curl()->easy_getinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

void curl_easy_cleanup(CURL* handle) {
    if (curl()) curl()->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    if (curl()) curl()->easy_reset(handle);
}

CURLSH* curl_share_init() {
    return curl() ? curl()->share_init() : nullptr;
}

// The one argument after the option is a long (the kind of data to share) or a
// pointer (a function or the user data), as the option says.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    if (!curl()) return CURLSHE_NOT_BUILT_IN;
    va_list arguments;
    va_start(arguments, option);
    CURLSHcode result;
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:
            result = curl()->share_setopt(share, option, va_arg(arguments, long));
            break;
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC: {
            using Any = void (*)();
            result = curl()->share_setopt(share, option, va_arg(arguments, Any));
            break;
        }
        default:
            result = curl()->share_setopt(share, option, va_arg(arguments, void*));
            break;
    }
    va_end(arguments);
    return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    return curl() ? curl()->share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

const char* curl_easy_strerror(CURLcode code) {
    return curl() ? curl()->easy_strerror(code) : "libcurl introuvable";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl() ? curl()->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (curl()) curl()->slist_free_all(list);
}

curl_version_info_data* curl_version_info(CURLversion version) {
    return curl() ? curl()->version_info(version) : nullptr;
}
