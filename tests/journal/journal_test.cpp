// The journal as a player's support request would read it: the shape of each line,
// what is never let through, rotation at 1 MiB with three older files, and the last
// lines read back across files.
#include "journal/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// Runs the journal through real files in a temporary folder and reads them back with last_lines().
// The open journal is state shared by the whole process, so TearDown closes it after each test,
// even one that stopped at a failed ASSERT, and before dir_ is destroyed. Most tests open, write,
// close and then read.
class Journal : public ::testing::Test {
  protected:
    void TearDown() override { journal::close(); }
    TempDir dir_;
    // Accents and spaces are deliberate: every test that opens the journal also exercises such a
    // path. u8path reads the bytes as UTF-8 whatever the system's code page.
    fs::path data() const { return dir_ / fs::u8path("données à moi") / "Korvalt"; }
    fs::path file() const { return data() / "logs" / "korvalt-sync.log"; }
};

TEST_F(Journal, EachEventIsOneLineWithTimeOffsetLevelAndArea) {
    ASSERT_TRUE(journal::open(data(), "korvalt-sync"));
    EXPECT_EQ(journal::current_file(), file());
    journal::info("sync", "envoi de {} octets en {} ms", 1234, 56);
    journal::warning("réseau", "réponse coupée\nà la ligne 2");
    journal::debug("sync", "pas au niveau info");
    journal::close();

    const auto lines = journal::last_lines(file(), 10);
    // Three calls give two lines: the debug one is below the default level, and the line break
    // inside the warning must not start a third.
    ASSERT_EQ(lines.size(), 2u) << read_file(file());
    // Group 1 is the level, group 2 the area and message together. The offset must be numeric, as
    // in 2024-05-01T10:20:30.123+02:00; a final Z would not match.
    const std::regex shape(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (info|warning) (.*)$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, shape)) << lines[0];
    EXPECT_EQ(match[1], "info");
    EXPECT_EQ(match[2], "sync: envoi de 1234 octets en 56 ms");
    ASSERT_TRUE(std::regex_match(lines[1], match, shape)) << lines[1];
    EXPECT_EQ(match[2], "réseau: réponse coupée\\nà la ligne 2");

#ifndef _WIN32
    // The journal is the player's alone.
    struct stat info {};
    // This looks at the logs folder, not the file; the mask drops the file type bits and leaves
    // the permissions.
    ASSERT_EQ(stat(file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
}

TEST_F(Journal, DebugLinesOnlyWhenAskedFor) {
    // Set before open() and kept until the end of the test.
    const ScopedEnv debug("KORVALT_LOG", "debug");
    ASSERT_TRUE(journal::open(data(), "korvalt-sync"));
    EXPECT_TRUE(journal::enabled(journal::Level::debug));
    journal::debug("sync", "au niveau debug");
    journal::close();
    const auto lines = journal::last_lines(file(), 10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" debug sync: au niveau debug"), std::string::npos) << lines[0];
}

TEST_F(Journal, NothingIsWrittenBeforeOpeningNorAfterClosing) {
    journal::info("sync", "avant");
    // While no journal is open even the highest level used here reports as disabled.
    EXPECT_FALSE(journal::enabled(journal::Level::error));
    ASSERT_TRUE(journal::open(data(), "korvalt-sync"));
    journal::close();
    journal::error("sync", "après");
    EXPECT_TRUE(journal::last_lines(file(), 10).empty());
    EXPECT_TRUE(journal::current_file().empty());
}

TEST_F(Journal, AJournalThatCannotBeOpenedDoesNotStopTheProgram) {
    // The data folder's place is taken by a file.
    test::write_file(data(), "pas un dossier");
    // Failure comes back as false, not as an exception, and later calls must stay harmless.
    EXPECT_FALSE(journal::open(data(), "korvalt-sync"));
    journal::error("sync", "nulle part");  // no throw, no file
    EXPECT_FALSE(journal::enabled(journal::Level::error));
}

TEST(JournalLine, ControlsAreWrittenOutAndTokenShapedRunsMasked) {
    // 64 characters is the shortest run masked here: 63 stay readable, and 66 (the token plus
    // "ff") go as one, up to the "&".
    const std::string token(64, 'a');
    const struct {
        std::string in, out;
    } cases[] = {
        {"ligne 1\r\nligne 2\tfin", "ligne 1\\r\\nligne 2\\tfin"},
        {std::string("nul\0ici", 7) + "\x1b[0m\x7f", "nul\\x00ici\\x1b[0m\\x7f"},
        {"Bearer " + token, "Bearer [masqué]"},
        {"jeton=" + token + "ff&fin", "jeton=[masqué]&fin"},
        {"clé " + std::string(63, 'f') + " gardée", "clé " + std::string(63, 'f') + " gardée"},
        {"Hélène · « Sauvegarde » …", "Hélène · « Sauvegarde » …"},
    };
    for (const auto& c : cases) EXPECT_EQ(journal::one_line(c.in), c.out) << c.in;
}

TEST(JournalLine, AddressesLoseTheirQuery) {
    // The fragment goes along with the query.
    EXPECT_EQ(journal::without_query("https://k.example/pair?code=ABCD-1234#x"),
              "https://k.example/pair");
    EXPECT_EQ(journal::without_query("https://k.example/api/me"), "https://k.example/api/me");
}

TEST_F(Journal, RotatesAtOneMebibyteKeepingThreeOlderFiles) {
    ASSERT_TRUE(journal::open(data(), "korvalt-sync"));
    const std::string filler(1000, 'x');
    // About 5.3 MiB in numbered lines: the current file and three older ones remain.
    const int count = 5500;
    // The number in each line lets the end of the test check order and gaps. At roughly a thousand
    // lines a file, four files hold about 4000 of the 5500, so the oldest are gone.
    for (int i = 0; i < count; ++i) journal::info("test", "ligne {} {}", i, filler);
    journal::close();

    const fs::path logs = data() / "logs";
    for (const char* name :
         {"korvalt-sync.log", "korvalt-sync.1.log", "korvalt-sync.2.log", "korvalt-sync.3.log"}) {
        ASSERT_TRUE(fs::exists(logs / name)) << name;
        EXPECT_LE(fs::file_size(logs / name), journal::MAX_FILE_SIZE) << name;
    }
    // The oldest file is dropped, not renamed further.
    EXPECT_FALSE(fs::exists(logs / "korvalt-sync.4.log"));

    // The last lines, read back across the current file and the older ones, in order.
    const std::string newest = read_file(logs / "korvalt-sync.log");
    const auto current = static_cast<std::size_t>(std::count(newest.begin(), newest.end(), '\n'));
    // Asking for 200 more than the current file holds forces the read into the older one.
    const auto last = journal::last_lines(file(), current + 200);
    ASSERT_EQ(last.size(), current + 200);
    for (std::size_t i = 0; i < last.size(); ++i) {
        // With 700 lines read, the first must be 5500 - 700 = 4800 and the last 5499. The trailing
        // space keeps 480 from matching 4800.
        const std::string expected = "test: ligne " + std::to_string(count - last.size() + i) + " ";
        ASSERT_NE(last[i].find(expected), std::string::npos) << i << ": " << last[i].substr(0, 80);
    }
}

}  // namespace
}  // namespace korvalt
