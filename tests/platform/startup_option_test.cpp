// The logon option's creation and removal on Linux: the autostart entry for real,
// launched by GLib's own desktop-entry launcher to show that its Exec line survives odd
// paths. (The Windows shell link is written and read back under Wine.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/errors.hpp"
#include "platform/startup.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::platform {
namespace {

namespace fs = std::filesystem;

class AutostartEntry : public ::testing::Test {
  protected:
    test::TempDir temp;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").c_str()};
    fs::path entry = temp / "config/autostart/Korvalt Sync.desktop";
};

// A stand-in program that records how it was started.
fs::path stand_in(const fs::path& folder, const fs::path& record) {
    const fs::path program = folder / "KorvaltSync";
    test::write_file(program,
                     "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// What the stand-in recorded once it has written it all (the launcher does not wait
// for it); empty after a failure deadline.
std::string recorded(const fs::path& file, const std::string& last_line) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(file)) {
            std::string text = test::read_file(file);
            if (text.ends_with(last_line)) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST_F(AutostartEntry, StartsTheProgramHiddenWhateverItsPath) {
    // GLib refuses a "%" in the program's path at load time even when written as
    // "%%", so that case is checked on the text alone below.
    const std::vector<std::string> folders = {"plain", "with blanks", "quote \" and $HOME",
                                              "back\\slash and `tick`", "accent é"};
    for (const auto& name : folders) {
        SCOPED_TRACE(name);
        const fs::path record = temp / "record";
        fs::remove(record);
        const fs::path program = stand_in(temp / "programs" / name, record);
        create_startup_shortcut(program);
        ASSERT_TRUE(fs::is_regular_file(entry));
        EXPECT_EQ(test::read_file(entry), autostart_entry(program));

        const test::ChildResult launch = test::run_child({"gio", "launch", entry.string()});
        ASSERT_EQ(launch.status, 0) << launch.err;
        EXPECT_EQ(recorded(record, "--background\n"), program.string() + "\n--background\n");
    }
    // Written whole: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(AutostartEntry, ExecLineEscaping) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/k/KorvaltSync", R"(Exec="/opt/k/KorvaltSync" --background)"},
        {"/o p/K", R"(Exec="/o p/K" --background)"},
        {"/a\"b/K", R"(Exec="/a\\"b/K" --background)"},
        {"/a\\b/K", R"(Exec="/a\\\\b/K" --background)"},
        {"/a$b`c/K", R"(Exec="/a\\$b\\`c/K" --background)"},
        {"/100%/K", R"(Exec="/100%%/K" --background)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(autostart_entry(c.path), std::string("[Desktop Entry]\nType=Application\n"
                                                       "Name=Korvalt Sync\n") +
                                               c.exec + "\nTerminal=false\n");
    }
}

TEST_F(AutostartEntry, RemovalAndItsFailures) {
    create_startup_shortcut("/opt/k/KorvaltSync");
    remove_startup_shortcut();
    EXPECT_FALSE(fs::exists(entry));
    remove_startup_shortcut();  // already gone: fine

    fs::create_directories(entry / "inside");  // something that cannot be unlinked
    EXPECT_THROW(remove_startup_shortcut(), OsError);
    EXPECT_THROW(create_startup_shortcut("/opt/k/KorvaltSync"), OsError);
    fs::remove_all(entry);

    test::write_file(temp / "config/autostart-blocked", "");
    test::ScopedEnv blocked("XDG_CONFIG_HOME", (temp / "config/autostart-blocked").c_str());
    EXPECT_THROW(create_startup_shortcut("/opt/k/KorvaltSync"), OsError);
}

}  // namespace
}  // namespace korvalt::platform
