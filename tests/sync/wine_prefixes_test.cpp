/*
 * Builds home folders holding fake Wine prefixes and checks which ones are found, in what order,
 * and in which the game is. The search receives its starting places as a value, so most tests
 * leave the environment alone; the last ones set variables and go through the default folder
 * functions instead. The order runs from WINEPREFIX to the default prefix, those under Games, then
 * Steam's. Steam's library lists are tested both as files on disk, where they lead to further
 * prefixes, and as text given straight to the parser.
 */
#include "sync/wine_prefixes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

// Relative, so that joining it to a prefix extends that path; an absolute path would replace it.
const fs::path GAME =
    fs::path("drive_c") / "Program Files (x86)" / "World of Warcraft" / "_forever_";

// A fake home folder with prefixes made under it from relative paths.
struct FakeHome {
    test::TempDir dir;
    fs::path home() const { return dir / "home"; }

    // The drive_c folder alone makes a prefix. With the game, the same call creates the whole path
    // down to _forever_.
    void prefix(const fs::path& where, bool with_game) const {
        fs::create_directories(with_game ? home() / where / GAME : home() / where / "drive_c");
    }
    PrefixPlaces places(std::optional<fs::path> wineprefix = std::nullopt,
                        std::optional<fs::path> xdg = std::nullopt) const {
        // Starts with both optional places unset and joins the given ones to the fake home, so
        // callers name them relative to it.
        PrefixPlaces places{home(), std::nullopt, std::nullopt};
        if (wineprefix) places.wineprefix = home() / *wineprefix;
        if (xdg) places.xdg_data_home = home() / *xdg;
        return places;
    }
};

struct Prefix {
    const char* where;
    bool with_game;
};
struct SearchCase {
    const char* name;
    std::vector<Prefix> prefixes;
    const char* wineprefix;     // relative to home, or null
    const char* xdg_data_home;  // relative to home, or null
    const char* vdf;            // text of ~/.local/share/Steam/steamapps/libraryfolders.vdf
    const char* expected;       // prefix (relative to home) that holds the game found, or null
};

TEST(WinePrefixes, TheFirstPrefixHoldingTheGameIsProposed) {
    // Most cases set a losing prefix beside the winner. In the app id case 31337 comes before 4000
    // as text but after it as a number, so it passes only with numeric order. The WINEPREFIX case
    // without the game shows that an unsuccessful place does not end the search.
    const SearchCase cases[] = {
        {"nothing installed", {}, nullptr, nullptr, nullptr, nullptr},
        {"prefixes without the game",
         {{".wine", false}, {"Games/other", false}},
         nullptr,
         nullptr,
         nullptr,
         nullptr},
        {"the default prefix", {{".wine", true}}, nullptr, nullptr, nullptr, ".wine"},
        {"WINEPREFIX before the default prefix",
         {{".wine", true}, {"wow-prefix", true}},
         "wow-prefix",
         nullptr,
         nullptr,
         "wow-prefix"},
        {"WINEPREFIX set but empty of the game",
         {{".wine", true}, {"wow-prefix", false}},
         "wow-prefix",
         nullptr,
         nullptr,
         ".wine"},
        {"a Lutris prefix",
         {{".wine", false}, {"Games/battlenet", false}, {"Games/wow-forever", true}},
         nullptr,
         nullptr,
         nullptr,
         "Games/wow-forever"},
        {"Steam's Proton prefixes in app id order",
         {{".local/share/Steam/steamapps/compatdata/31337/pfx", true},
          {".local/share/Steam/steamapps/compatdata/4000/pfx", true}},
         nullptr,
         nullptr,
         nullptr,
         ".local/share/Steam/steamapps/compatdata/4000/pfx"},
        {"a Steam library on another disk",
         {{".local/share/Steam/steamapps/compatdata/1/pfx", false},
          {"disk/SteamLibrary/steamapps/compatdata/2/pfx", true}},
         nullptr,
         nullptr,
         "\"libraryfolders\" { \"0\" { \"path\" \"@HOME@/.local/share/Steam\" } "
         "\"1\" { \"path\" \"@HOME@/disk/SteamLibrary\" } }",
         "disk/SteamLibrary/steamapps/compatdata/2/pfx"},
        {"Steam under XDG_DATA_HOME",
         {{"data/Steam/steamapps/compatdata/5/pfx", true}},
         nullptr,
         "data",
         nullptr,
         "data/Steam/steamapps/compatdata/5/pfx"},
        {"Flatpak Steam",
         {{".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/9/pfx", true}},
         nullptr,
         nullptr,
         nullptr,
         ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/9/pfx"},
        {"native Steam before Flatpak Steam",
         {{".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/1/pfx", true},
          {".local/share/Steam/steamapps/compatdata/2/pfx", true}},
         nullptr,
         nullptr,
         nullptr,
         ".local/share/Steam/steamapps/compatdata/2/pfx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHome fake;
        // Needed for the case with no prefixes, where nothing else would create the home folder.
        fs::create_directories(fake.home());
        for (const auto& prefix : c.prefixes) fake.prefix(prefix.where, prefix.with_game);
        if (c.vdf) {
            std::string text = c.vdf;
            // The list needs absolute paths, and the temporary home is known only now. Each pass
            // replaces the first marker left, six characters long, until none remains.
            for (auto at = text.find("@HOME@"); at != std::string::npos; at = text.find("@HOME@"))
                text.replace(at, 6, fake.home().string());
            test::write_file(fake.home() / ".local/share/Steam/steamapps/libraryfolders.vdf", text);
        }
        const auto places =
            fake.places(c.wineprefix ? std::optional<fs::path>(c.wineprefix) : std::nullopt,
                        c.xdg_data_home ? std::optional<fs::path>(c.xdg_data_home) : std::nullopt);
        const auto found = find_game_in_prefixes(places);
        if (c.expected) {
            // Stops the test here when nothing was found, since the next line reads the value.
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, fake.home() / c.expected / GAME);
        } else {
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

TEST(WinePrefixes, EachPrefixIsListedOnceInOrder) {
    FakeHome fake;
    // Made in an order unlike the expected one: b before a, and 200 before 30. As text "200" would
    // also come before "30", so the ids have to be compared as numbers.
    fake.prefix("wow-prefix", false);
    fake.prefix(".wine", false);
    fake.prefix("Games/b", false);
    fake.prefix("Games/a", false);
    fake.prefix(".local/share/Steam/steamapps/compatdata/200/pfx", false);
    fake.prefix(".local/share/Steam/steamapps/compatdata/30/pfx", false);
    // Has no drive_c and must therefore stay out of the list.
    fs::create_directories(fake.home() / "Games" / "not-a-prefix");
    // Steam's usual link, and a library list naming Steam's own folder again.
    fs::create_directories(fake.home() / ".steam");
    // Steam's folder can now be reached three ways: through this link, directly, and through the
    // library list. Its prefixes must still appear once.
    fs::create_directory_symlink(fake.home() / ".local/share/Steam", fake.home() / ".steam/steam");
    test::write_file(fake.home() / ".local/share/Steam/steamapps/libraryfolders.vdf",
                     "\"libraryfolders\" { \"0\" { \"path\" \"" +
                         (fake.home() / ".local/share/Steam").string() + "\" } }");

    const auto prefixes = wine_prefixes(fake.places("wow-prefix"));
    // The expected paths keep the link's spelling, so the route through .steam/steam is the one
    // that is kept when the others lead to the same folders.
    const fs::path steam = fake.home() / ".steam/steam/steamapps/compatdata";
    const std::vector<fs::path> expected = {fake.home() / "wow-prefix", fake.home() / ".wine",
                                            fake.home() / "Games/a",    fake.home() / "Games/b",
                                            steam / "30" / "pfx",       steam / "200" / "pfx"};
    EXPECT_EQ(prefixes, expected);
}

// Only a regular file is read as a library list. A pipe (whose opening would wait for
// someone to write to it), a device behind a link and a folder are no list, and cost
// no wait: the search goes on with Steam's other list and finds the game through it.
TEST(WinePrefixes, ALibraryListThatIsNoFileIsSkippedWithoutWaiting) {
    for (const std::string_view kind : {"pipe", "link to /dev/zero", "folder"}) {
        SCOPED_TRACE(kind);
        FakeHome fake;
        // This library lies outside the usual places, so the game can be found only if a library
        // list names it.
        fake.prefix("disk/SteamLibrary/steamapps/compatdata/7/pfx", true);
        const fs::path steam = fake.home() / ".local/share/Steam";
        fs::create_directories(steam / "steamapps");
        const fs::path list = steam / "steamapps/libraryfolders.vdf";
        if (kind == "pipe") {
            ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
        } else if (kind == "folder") {
            fs::create_directory(list);
        } else {
            // Reading this through the link would never reach an end, so the check must look at
            // what the link points to.
            fs::create_symlink("/dev/zero", list);
        }
        // The second list is an ordinary file and must still be read after the first was skipped.
        test::write_file(steam / "config/libraryfolders.vdf",
                         "\"libraryfolders\" { \"1\" { \"path\" \"" +
                             (fake.home() / "disk/SteamLibrary").string() + "\" } }");

        // Runs on its own thread so that the test can stop waiting for it. The places are copied
        // into the task, which then shares nothing with `fake`.
        auto search = std::async(
            std::launch::async, [places = fake.places()] { return find_game_in_prefixes(places); });
        const bool ended = search.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended) {
            // A search held by the pipe is let go (it reads an end at once), so that the
            // test fails rather than hangs.
            const int writer = ::open(list.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        EXPECT_TRUE(ended);
        // Called only after the release above, because it waits for the search to finish, as would
        // the destructor of a future from std::async.
        const auto found = search.get();
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, fake.home() / "disk/SteamLibrary/steamapps/compatdata/7/pfx" / GAME);
    }
}

TEST(WinePrefixes, SteamLibraryListsInBothFormsAndBrokenOnes) {
    struct Case {
        const char* name;
        const char* vdf;
        std::vector<fs::path> expected;
    };
    const Case cases[] = {
        {"current form",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/p/.local/share/Steam\"\n"
         "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1\"\n\t\t}\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/jeux ✦/SteamLibrary\"\n\t}\n}\n",
         {"/home/p/.local/share/Steam", "/mnt/jeux ✦/SteamLibrary"}},
        {"older form, with its other members",
         "\"LibraryFolders\" { \"TimeNextStatsReport\" \"1700000000\" \"ContentStatsID\" \"-1\" "
         "\"1\" \"/mnt/games/Steam\" }",
         {"/mnt/games/Steam"}},
        {"escapes and comments",
         "// made by Steam\n\"libraryfolders\" { \"0\" { \"path\" \"/a \\\"b\\\"\\\\c\" } }",
         {"/a \"b\"\\c"}},
        {"a nested path member is not the library's",
         "\"libraryfolders\" { \"0\" { \"apps\" { \"path\" \"/no\" } \"path\" \"/yes\" } }",
         {"/yes"}},
        {"another file", "\"AppState\" { \"path\" \"/no\" }", {}},
        {"cut short", "\"libraryfolders\" { \"0\" { \"path\" ", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(steam_library_folders(c.vdf), c.expected);
    }
}

TEST(WinePrefixes, TheDefaultGameFolderIsSearchedForWhenProgramFilesIsNotSet) {
    FakeHome fake;
    fake.prefix("Games/wow", true);
    test::ScopedEnv home("HOME", fake.home().c_str());
    // A null value leaves the variable unset, so the default has to come from searching the
    // prefixes. WINEPREFIX is unset too, or the one on the machine running the test could be found
    // first.
    test::ScopedEnv program_files("ProgramFiles(x86)", nullptr);
    test::ScopedEnv wine("WINEPREFIX", nullptr);
    EXPECT_EQ(compute_default_wow(), fake.home() / "Games/wow" / GAME);
}

TEST(Paths, DataDirectoryFollowsXdgDataHomeWithoutLocalAppData) {
    test::ScopedEnv home("HOME", "/home/player");
    test::ScopedEnv local("LOCALAPPDATA", nullptr);
    // Only an absolute XDG_DATA_HOME is used. An empty or relative value is treated like an unset
    // one and gives the folder under HOME.
    const std::pair<const char*, const char*> cases[] = {
        {"/data/xdg", "/data/xdg/Korvalt"},
        {"", "/home/player/.local/share/Korvalt"},
        {"relative/xdg", "/home/player/.local/share/Korvalt"},
        {nullptr, "/home/player/.local/share/Korvalt"},
    };
    for (const auto& [xdg, expected] : cases) {
        // Declared inside the loop so that each case has its own setting.
        test::ScopedEnv data_home("XDG_DATA_HOME", xdg);
        EXPECT_EQ(compute_data_dir(), expected) << (xdg ? xdg : "(unset)");
    }
    // With both variables set, LOCALAPPDATA wins over XDG_DATA_HOME.
    test::ScopedEnv data_home("XDG_DATA_HOME", "/data/xdg");
    test::ScopedEnv local_set("LOCALAPPDATA", "/data/local");
    EXPECT_EQ(compute_data_dir(), "/data/local/Korvalt");
}

}  // namespace
}  // namespace korvalt
