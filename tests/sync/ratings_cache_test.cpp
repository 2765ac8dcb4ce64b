#include "sync/ratings_cache.hpp"

#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

const std::string HEAD = "-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n";

TEST(LuaString, EscapesEveryByteAsThreeDigits) {
    EXPECT_EQ(lua_string("Ab"), R"("\065\098")");
    EXPECT_EQ(lua_string("\xC3\xA9"), R"("\195\169")");
    EXPECT_EQ(lua_string(std::string("\0\n\"", 3)), R"("\000\010\034")");
    EXPECT_EQ(lua_string(""), R"("")");
}

TEST(CacheText, WritesOneLinePerRowInOrderWithDuplicates) {
    const auto rows = decode_json(R"([
        {"region": 2, "name": "Ab", "rating": 10, "played": 3},
        {"region": 0, "name": "é", "rating": 0, "played": 0, "phoenix": 500, "extra": [1]},
        {"region": 2, "name": "Ab", "rating": 10, "played": 3}
    ])");
    EXPECT_EQ(
        cache_text(rows),
        HEAD +
            "D.online[\"2:\" .. D.key(\"\\065\\098\")] = { rating = 10, played = 3, phoenix = 0 }\n"
            "D.online[\"0:\" .. D.key(\"\\195\\169\")] = { rating = 0, played = 0, phoenix = 500 "
            "}\n"
            "D.online[\"2:\" .. D.key(\"\\065\\098\")] = { rating = 10, played = 3, phoenix = 0 "
            "}\n");
    EXPECT_EQ(cache_text(Json::array()), HEAD);
}

struct RowCase {
    const char* label;
    std::string row;
    bool valid;
};

std::string row_with(const std::string& member, const std::string& value) {
    Json row = decode_json(R"({"region": 1, "name": "Zed", "rating": 1500, "played": 4})");
    if (value.empty()) {
        row.erase(member);
    } else {
        row[member] = decode_json(value);
    }
    return row.dump();
}

std::string name_of_bytes(std::size_t ascii, std::size_t three_byte_chars = 0) {
    std::string name(ascii, 'a');
    for (std::size_t i = 0; i < three_byte_chars; ++i) name += "\xE2\x82\xAC";  // €
    return Json(name).dump();
}

TEST(CacheText, ValidatesRows) {
    const RowCase cases[] = {
        {"plain row", row_with("region", "1"), true},
        {"phoenix 500", row_with("phoenix", "500"), true},
        {"phoenix 501", row_with("phoenix", "501"), false},
        {"phoenix null", row_with("phoenix", "null"), false},
        {"phoenix negative", row_with("phoenix", "-1"), false},
        {"name of 96 bytes", row_with("name", name_of_bytes(96)), true},
        {"name of 97 bytes", row_with("name", name_of_bytes(97)), false},
        {"33 three-byte characters", row_with("name", name_of_bytes(0, 33)), false},
        {"32 three-byte characters", row_with("name", name_of_bytes(0, 32)), true},
        {"empty name", row_with("name", "\"\""), false},
        {"name not a text", row_with("name", "12"), false},
        {"lone surrogate in name", R"({"region": 1, "name": "a\ud800b", "rating": 1, "played": 1})",
         false},
        {"rating 10.0", row_with("rating", "10.0"), false},
        {"rating 7e0", row_with("rating", "7e0"), false},
        {"rating true", row_with("rating", "true"), false},
        {"rating negative", row_with("rating", "-3"), false},
        {"rating beyond 64 bits", row_with("rating", "123456789012345678901234567890"), false},
        {"huge region", row_with("region", "18446744073709551615"), true},
        {"missing region", row_with("region", ""), false},
        {"missing name", row_with("name", ""), false},
        {"missing rating", row_with("rating", ""), false},
        {"missing played", row_with("played", ""), false},
        {"row not an object", "[1, 2]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Json rows = Json::array({decode_json(c.row)});
        if (c.valid) {
            EXPECT_NO_THROW(cache_text(rows));
        } else {
            try {
                cache_text(rows);
                ADD_FAILURE() << "accepted";
            } catch (const ValueError& error) {
                EXPECT_STREQ(error.what(), "Cote en ligne invalide.");
            }
        }
    }
}

class CacheFile : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path cache = dir / "Online.lua";
    Json rows = decode_json(R"([{"region": 2, "name": "Ab", "rating": 10, "played": 3}])");

    bool has_temporary_files() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".tmp") return true;
        }
        return false;
    }
};

TEST_F(CacheFile, RewritesAnExistingCache) {
    test::write_file(cache, "-- Korvalt companion cache.\nold content\n");
    cache_ratings(cache, rows);
    EXPECT_EQ(test::read_file(cache), cache_text(rows));
    EXPECT_FALSE(has_temporary_files());
}

TEST_F(CacheFile, NeverCreatesTheCacheAndIgnoresRowsWithoutIt) {
    cache_ratings(cache, decode_json(R"([{"bad": true}])"));
    EXPECT_FALSE(std::filesystem::exists(cache));
    std::filesystem::create_directory(cache);  // not a regular file either
    EXPECT_NO_THROW(cache_ratings(cache, rows));
}

TEST_F(CacheFile, LeavesTheSameTextWithOtherLineEndsUntouched) {
    std::string crlf;
    for (char c : cache_text(rows)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    test::write_file(cache, crlf);
    cache_ratings(cache, rows);
    EXPECT_EQ(test::read_file(cache), crlf);
}

TEST_F(CacheFile, RefusesWithoutTouchingTheFile) {
    struct Case {
        const char* label;
        std::string content;
        Json rows;
        std::string message;
    };
    const Case cases[] = {
        {"byte order mark", "\xEF\xBB\xBF-- Korvalt companion cache.\n", rows,
         "Online.lua ne porte pas l’en-tête Korvalt attendu."},
        {"other header", "-- something else\n", rows,
         "Online.lua ne porte pas l’en-tête Korvalt attendu."},
        {"invalid row", "-- Korvalt companion cache.\nkeep me\n",
         decode_json(R"([{"region": 1, "name": "A", "rating": 1, "played": 1},
                         {"region": 1, "name": "B", "rating": 10.0, "played": 1}])"),
         "Cote en ligne invalide."},
        {"rows not an array", "-- Korvalt companion cache.\nkeep me\n", Json(),
         "Cote en ligne invalide."},
        {"not UTF-8", "-- Korvalt companion cache.\n\xFF\n", rows,
         "Online.lua n’est pas un texte UTF-8 valide."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::write_file(cache, c.content);
        try {
            cache_ratings(cache, c.rows);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(test::read_file(cache), c.content);
        EXPECT_FALSE(has_temporary_files());
    }
}

}  // namespace
}  // namespace korvalt
