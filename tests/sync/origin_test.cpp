#include "sync/origin.hpp"

#include <gtest/gtest.h>

namespace korvalt {
namespace {

TEST(Origin, StripsEveryTrailingSlashAndNothingElse) {
    EXPECT_EQ(strip_trailing_slashes("https://korvalt.example///"), "https://korvalt.example");
    EXPECT_EQ(strip_trailing_slashes("https://korvalt.example"), "https://korvalt.example");
    EXPECT_EQ(strip_trailing_slashes("HTTPS://Korvalt.Example:8443/"),
              "HTTPS://Korvalt.Example:8443");
}

TEST(Origin, AcceptsHttpsAndLocalPlainHttpOnly) {
    struct Case {
        const char* origin;
        bool valid;
    };
    const Case cases[] = {
        {"https://korvalt.example", true},
        {"https://korvalt.example:8443", true},
        {"HTTPS://KORVALT.EXAMPLE", true},
        {"https://[2001:db8::1]:443", true},
        {"https://@korvalt.example", true},  // user info present but empty
        {"http://localhost", true},
        {"http://LOCALHOST:8080", true},
        {"http://127.0.0.1:1", true},
        {"http://127.0.0.1", true},
        {"http://[::1]:8080", false},
        {"http://korvalt.example", false},
        {"http://127.0.0.2", false},
        {"http://localhost.example", false},
        {"ftp://korvalt.example", false},
        {"korvalt.example", false},
        {"https://", false},
        {"https:korvalt.example", false},
        {"https://korvalt.example/api", false},
        {"https://korvalt.example?x=1", false},
        {"https://korvalt.example#top", false},
        {"https://korvalt.example?", false},  // an empty query would still corrupt every URL
        {"https://korvalt.example#", false},
        {"https://user@korvalt.example", false},
        {"https://:secret@korvalt.example", false},
        {"https://user:secret@korvalt.example", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_origin(c.origin), c.valid) << c.origin;
    }
}

}  // namespace
}  // namespace korvalt
