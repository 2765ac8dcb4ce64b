// The origin check of the console's --server. An accepted origin must mean to libcurl,
// which makes the requests, what it means to us: a plain-HTTP origin can only ever
// reach localhost or 127.0.0.1, and any accepted origin followed by a request path
// keeps that path, with no user name, password, query or fragment slipped in.
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "sync/origin.hpp"

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part of `url`, or absent when curl has none.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string given(reinterpret_cast<const char*>(data), size);
    // The origin comes from a command-line argument, which cannot hold a NUL byte.
    if (given.find('\0') != std::string::npos) return 0;
    const std::string origin = korvalt::strip_trailing_slashes(given);
    FUZZ_CHECK(!origin.ends_with('/'));
    FUZZ_CHECK(given.starts_with(origin));
    if (!korvalt::is_valid_origin(origin)) return 0;

    const std::string scheme = lower(origin.substr(0, origin.find(':')));
    FUZZ_CHECK(scheme == "https" || scheme == "http");
    FUZZ_CHECK(origin.find_first_of("?#") == std::string::npos);

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    FUZZ_CHECK(url != nullptr);
    const std::string address = origin + "/api/me";
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
        return 0;  // curl refuses it: the request fails before anything is sent
    }
    FUZZ_CHECK(lower(part(url.get(), CURLUPART_SCHEME).value_or("")) == scheme);
    // An empty user name or password ("http://:@localhost") is allowed, as by the check.
    FUZZ_CHECK(part(url.get(), CURLUPART_USER).value_or("").empty());
    FUZZ_CHECK(part(url.get(), CURLUPART_PASSWORD).value_or("").empty());
    FUZZ_CHECK(!part(url.get(), CURLUPART_QUERY).has_value());
    FUZZ_CHECK(!part(url.get(), CURLUPART_FRAGMENT).has_value());
    FUZZ_CHECK(part(url.get(), CURLUPART_PATH).value_or("") == "/api/me");
    if (scheme == "http") {
        const std::string host = lower(part(url.get(), CURLUPART_HOST).value_or(""));
        FUZZ_CHECK(host == "localhost" || host == "127.0.0.1");
    }
    return 0;
}
