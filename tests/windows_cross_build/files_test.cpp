// Files on Windows: names outside the ANSI code page in messages and in the data
// folder's clean-up, readers of a file that writers keep replacing, paths through
// links, and the data folder's access list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/windows.hpp"
#include "sync/device_token.hpp"
#include "sync/json.hpp"
#include "sync/ratings_cache.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/windows_cross_build/link.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> names_in(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return names;
}

TEST(WindowsFiles, ErrorsNameThePathInUtf8) {
    test::TempDir dir;
    const auto missing = dir / L"日本語" / L"Données.json";
    try {
        platform::read_file(missing);
        FAIL() << "read";
    } catch (const MissingFileError& error) {
        EXPECT_NE(std::string(error.what()).find("日本語\\Données.json"), std::string::npos)
            << error.what();
    }
    try {
        atomic_write(missing, "{}");
        FAIL() << "written";
    } catch (const OsError& error) {
        EXPECT_NE(std::string(error.what()).find("日本語"), std::string::npos) << error.what();
    }
}

// The addon's cache marked read-only (copied from a medium, or by a tool) is replaced
// all the same; the new file keeps the old one's other marks, without the read-only one.
TEST(WindowsFiles, AReadOnlyTargetIsReplacedAndKeepsItsOtherAttributes) {
    test::TempDir dir;
    const auto online = dir / L"Online.lua";
    test::write_file(online, "-- old");
    ASSERT_TRUE(
        SetFileAttributesW(online.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    atomic_write(online, "-- new");
    EXPECT_EQ(platform::read_file(online), "-- new");
    const DWORD attributes = GetFileAttributesW(online.c_str());
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{L"Online.lua"}) << "a leftover";
}

TEST(WindowsFiles, LeftoversGoBesideNamesOutsideTheCodePage) {
    test::TempDir dir;
    const auto old = fs::file_time_type::clock::now() - 2h;
    for (const fs::path& name :
         {fs::path(L"日本語.json"), fs::path(L"windows.json.0123456789ab.tmp"),
          fs::path(L"Ελληνικά.json.0123456789ab.tmp")}) {
        test::write_file(dir / name, "x");
        fs::last_write_time(dir / name, old);
    }
    remove_stale_temporaries(dir.path(), 60min);
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{fs::path(L"日本語.json")});
}

// Writers replace a file that a reader keeps reading, as the desktop program's
// windows.json or Online.lua are read by it and by the game: every read is one whole
// content, and no reader or writer fails.
TEST(WindowsFiles, ReadersOfAFileBeingReplacedSeeOneWholeContent) {
    test::TempDir dir;
    const auto target = dir / "windows.json";
    std::vector<std::string> contents;
    for (int w = 0; w < 3; ++w)
        contents.emplace_back(100000 + w * 1000, static_cast<char>('a' + w));
    atomic_write(target, contents[0]);

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0}, read_failures{0}, reads{0}, write_failures{0};
    std::string first_failure;
    std::thread reader([&] {
        while (writing) {
            try {
                const std::string seen = platform::read_file(target);
                if (std::find(contents.begin(), contents.end(), seen) == contents.end()) ++torn;
                ++reads;
            } catch (const OsError& error) {
                if (++read_failures == 1) first_failure = error.what();
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < 20; ++round) {
                try {
                    atomic_write(target, contents[w]);
                } catch (const OsError& error) {
                    if (++write_failures == 1) first_failure = error.what();
                }
            }
        });
    }
    for (auto& thread : writers) thread.join();
    writing = false;
    reader.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(read_failures.load(), 0) << first_failure;
    EXPECT_EQ(write_failures.load(), 0) << first_failure;
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"windows.json"});
}

// A program that opens the file without sharing it for deletion (a virus scanner, an
// editor) holds the replacement up for as long as it keeps the file: a moment is
// waited out; a long hold fails the write cleanly.
TEST(WindowsFiles, AHolderThatDoesNotShareDelaysOrFailsTheReplacement) {
    test::TempDir dir;
    const auto target = dir / "Online.lua";
    atomic_write(target, "ancien");
    auto hold = [&](std::chrono::milliseconds time) {
        return std::thread([&target, time] {
            HANDLE file = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            std::this_thread::sleep_for(time);
            CloseHandle(file);
        });
    };

    std::thread brief = hold(300ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_NO_THROW(atomic_write(target, "nouveau"));
    brief.join();
    EXPECT_EQ(platform::read_file(target), "nouveau");

    std::thread long_hold = hold(8s);
    std::this_thread::sleep_for(50ms);
    try {
        atomic_write(target, "perdu");
        ADD_FAILURE() << "written while held";
    } catch (const AccessDeniedError& error) {
        // The folder admits us: a holder is not a matter of rights.
        ADD_FAILURE() << "taken for a refusal of rights: " << error.what();
    } catch (const OsError&) {
    }
    long_hold.join();
    EXPECT_EQ(platform::read_file(target), "nouveau");
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"Online.lua"});
}

TEST(WindowsFiles, LinksAreResolvedToWhereTheyLead) {
    test::TempDir dir;
    fs::create_directories(dir / L"réel" / "dedans");
    const test::FolderLink link(dir / L"réel", dir / "lien");
    ASSERT_TRUE(link.made());
    const fs::path real = platform::resolve_links(dir / L"réel");
    // The system's extended-length form would compare unequal to the usual one.
    EXPECT_FALSE(real.native().starts_with(L"\\\\?\\")) << real;
    EXPECT_TRUE(platform::path_equal(real, dir / L"réel")) << real;
    const struct {
        fs::path given;
        fs::path expected;
    } cases[] = {
        {dir / "lien", real},
        {dir / "lien" / "dedans", real / "dedans"},
        {dir / "lien" / "absent" / "x", real / "absent" / "x"},
        // Windows takes ".." by name before it opens anything.
        {dir / "lien" / ".." / "lien" / "dedans", real / "dedans"},
        {dir / "LIEN" / "DEDANS", real / "dedans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::path_utf8(c.given));
        EXPECT_EQ(platform::resolve_links(c.given).native(), c.expected.native());
    }
}

// One entry of an access list, as text that a failure shows whole.
struct Entry {
    std::wstring sid;
    ACCESS_MASK mask = 0;
    BYTE flags = 0;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& entry) {
    return out << platform::narrow(entry.sid) << " mask " << std::hex << entry.mask << " flags "
               << static_cast<int>(entry.flags) << std::dec;
}

struct Access {
    bool protected_from_parent = false;
    std::vector<Entry> allowed;  // in order
    int others = 0;              // entries of any other type (denials, audits…)
};

// The access list of `path` as the system gives it back.
Access access_of(const fs::path& path) {
    Access access;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = path.wstring();
    const DWORD code = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, &dacl, nullptr, &descriptor);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_SUCCESS)) << platform::path_utf8(path);
    if (code != ERROR_SUCCESS) return access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    access.protected_from_parent = (control & SE_DACL_PROTECTED) != 0;
    EXPECT_NE(dacl, nullptr) << "no access list at all: everyone may do everything";
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            ++access.others;
            continue;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* sid = nullptr;
        ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid);
        access.allowed.push_back(
            {sid != nullptr ? sid : L"?", allowed->Mask, static_cast<BYTE>(header->AceFlags)});
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return access;
}

std::wstring user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<std::byte> buffer(512);
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &size));
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::wstring sid = text != nullptr ? text : L"";
    LocalFree(text);
    return sid;
}

// Wine 8 keeps no access list of its own: it accepts every change and gives back one
// made from the Unix permission bits, so only Windows itself can show the lists.
bool keeps_access_lists() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

// The data folder admits the user and SYSTEM alone, with nothing taken from its
// parent, whether this program makes it or finds it made by an earlier version; what
// is inside, made before or after, inherits exactly that.
TEST(WindowsFiles, TheDataFolderAdmitsTheUserAndSystemAlone) {
    test::TempDir dir;
    const DWORD INHERIT = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const std::vector<Entry> folder_entries{{user_sid(), FILE_ALL_ACCESS, INHERIT},
                                            {L"S-1-5-18", FILE_ALL_ACCESS, INHERIT}};
    const std::vector<Entry> file_entries{{user_sid(), FILE_ALL_ACCESS, INHERITED_ACE},
                                          {L"S-1-5-18", FILE_ALL_ACCESS, INHERITED_ACE}};
    if (!keeps_access_lists()) {
        std::cout << "[   NOTE   ] under Wine, which keeps no access list: the folders are "
                     "made and used, their lists are not checked\n";
    }

    const struct {
        const char* what;
        fs::path folder;
        bool existing;
    } cases[] = {
        {"made here, with its parents", dir / L"Données" / "Korvalt", false},
        {"spelt with a trailing separator", dir / "Korvalt2" / "", false},
        {"left by an earlier version, with a file", dir / "Korvalt3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = c.folder.has_filename() ? c.folder : c.folder.parent_path();
        if (c.existing) {
            fs::create_directories(folder);
            atomic_write(folder / "ancien.token", "jeton");
        }
        ASSERT_NO_THROW(platform::create_private_directories(c.folder));
        ASSERT_TRUE(fs::is_directory(folder));
        atomic_write(folder / "windows.json", "{}");
        EXPECT_EQ(platform::read_file(folder / "windows.json"), "{}");
        if (!keeps_access_lists()) continue;

        const auto access = access_of(folder);
        EXPECT_TRUE(access.protected_from_parent);
        EXPECT_EQ(access.allowed, folder_entries);
        EXPECT_EQ(access.others, 0);
        for (const char* name : {"windows.json", "ancien.token"}) {
            if (!fs::exists(folder / name)) continue;
            SCOPED_TRACE(name);
            const auto file = access_of(folder / name);
            EXPECT_FALSE(file.protected_from_parent);
            EXPECT_EQ(file.allowed, file_entries);
            EXPECT_EQ(file.others, 0);
        }
    }
}

// The form that every Windows takes at any length: short paths stay as they are (the
// system does the rest), long ones become whole "\\?\" paths, in which the system no
// longer resolves "..", "." or "/" itself.
TEST(WindowsFiles, LongPathsTakeTheFormEveryWindowsAccepts) {
    const std::wstring segment(60, L'd');
    std::wstring long_tail;
    for (int i = 0; i < 5; ++i) long_tail += L"\\" + segment;
    struct Case {
        std::wstring given;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\Jeux\\WoW\\Online.lua", L"C:\\Jeux\\WoW\\Online.lua"},
        {L"C:/Jeux/./WoW/../Online.lua", L"C:/Jeux/./WoW/../Online.lua"},
        {L"C:\\Jeux" + long_tail + L"\\Online.lua",
         L"\\\\?\\C:\\Jeux" + long_tail + L"\\Online.lua"},
        {L"C:/Jeux/./x/.." + long_tail + L"/Online.lua",
         L"\\\\?\\C:\\Jeux" + long_tail + L"\\Online.lua"},
        {L"\\\\serveur\\partage" + long_tail, L"\\\\?\\UNC\\serveur\\partage" + long_tail},
        {L"\\\\?\\C:\\Jeux" + long_tail, L"\\\\?\\C:\\Jeux" + long_tail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::long_path(c.given).native(), c.expected) << platform::narrow(c.given);
}

// Paths past MAX_PATH work only where the machine enables long paths, which is off by
// default: a game installed deep down keeps its Online.lua written, and a data folder
// deep down its token, all the same.
TEST(WindowsFiles, OnlineLuaAndTheTokenPastTheLengthLimit) {
    test::TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < 280) deep /= L"Dossier tr\u00e8s profond de l\u2019addon";
    const fs::path addon = deep / "Interface" / "AddOns" / "Korvalt";
    const fs::path data = deep / "Korvalt";
    ASSERT_GT(addon.native().size(), 300U);
    platform::create_private_directories(addon);
    platform::create_private_directories(data);

    const fs::path online = addon / "Online.lua";
    atomic_write(online, cache_text(Json::array()));
    const auto rows =
        decode_json(R"([{"region": 3, "name": "H\u00e9l\u00e8ne", "rating": 1712, "played": 9}])");
    ASSERT_TRUE(cache_ratings(online, rows));
    EXPECT_EQ(platform::read_file(online), cache_text(rows));
    const auto files = platform::files_in(addon);
    ASSERT_EQ(files.size(), 1U) << "a temporary file stayed";
    EXPECT_EQ(files[0].name, "Online.lua");
    // A temporary file a crash left there is found and removed.
    const fs::path left = addon / "Online.lua.0123456789ab.tmp";
    atomic_write(left, "--");
    remove_stale_temporaries(addon, std::chrono::minutes(-1));
    EXPECT_FALSE(platform::is_file(left));
    EXPECT_TRUE(platform::is_file(online));

    const auto token = device_token("https://korvalt.example", "Korvalt.lua", false, true, data);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(device_token("https://korvalt.example", "Korvalt.lua", false, false, data), token);
    EXPECT_EQ(platform::read_file(token_path("https://korvalt.example", "Korvalt.lua", data)),
              *token);
}

}  // namespace
}  // namespace korvalt
