// The package's own tables against the description: real packages made with wixl,
// read on Linux by the stand-in for the Windows Installer (msiinfo, in
// tests/updates/signing_kit.hpp); under Wine the Windows tests read them through
// msi.dll.
#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/held_file.hpp"
#include "sync/build_config.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updates/signing_kit.hpp"
#include "updates/package_check.hpp"

namespace korvalt::updates {
namespace {

namespace fs = std::filesystem;

const std::string ANOTHER_PRODUCT = "3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55";

Json described(const std::string& version) {
    return Json{{"version", version}};
}

PackageCheck standin() {
    PackageCheck check;
    check.tables = [](const platform::HeldFile& file) { return test::standin_tables(file); };
    return check;
}

TEST(PackageCheck, TheTablesMustNameTheAnnouncedVersionOfThisProduct) {
    test::TempDir dir;
    const fs::path ours = test::make_msi(dir.path(), "ours.msi", "0.1.13", build::UPGRADE_CODE);
    const fs::path older = test::make_msi(dir.path(), "older.msi", "0.1.12", build::UPGRADE_CODE);
    const fs::path other = test::make_msi(dir.path(), "other.msi", "0.1.13", ANOTHER_PRODUCT);
    const fs::path not_a_package = dir / "texte.msi";
    test::write_file(not_a_package, "pas un paquet\n");

    // What the stand-in reads: the installer keeps the upgrade code in braces.
    {
        const platform::HeldFile held(ours);
        const auto tables = test::standin_tables(held);
        EXPECT_EQ(tables.product_version, "0.1.13");
        EXPECT_EQ(tables.upgrade_code, "{" + std::string(build::UPGRADE_CODE) + "}");
    }

    const struct {
        const char* what;
        fs::path package;
        std::string version;  // described
        bool accepted;
    } cases[] = {
        {"the announced release", ours, "0.1.13", true},
        {"the same version written with leading zeros", ours, "0.01.013", true},
        {"an older package described as newer", older, "0.1.13", false},
        {"a newer package described as older", ours, "0.1.12", false},
        {"another product of the same version", other, "0.1.13", false},
        {"a file that is no package", not_a_package, "0.1.13", false},
    };
    for (const auto& c : cases) {
        const platform::HeldFile held(c.package);
        if (c.accepted) {
            EXPECT_NO_THROW(check_package(held, described(c.version), standin())) << c.what;
            continue;
        }
        try {
            check_package(held, described(c.version), standin());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), NOT_THE_ANNOUNCED_RELEASE) << c.what;
        }
    }

    // The upgrade code is compared without regard to letter case or braces, and a
    // ProductVersion of another form, or no upgrade code, is no release of ours.
    const struct {
        platform::PackageTables tables;
        bool accepted;
    } read[] = {
        {{"0.1.13", std::string(build::UPGRADE_CODE)}, true},
        {{"0.1.13", "{" + std::string(build::UPGRADE_CODE) + "}"}, true},
        {{"0.1.13.0", std::string(build::UPGRADE_CODE)}, false},
        {{"", std::string(build::UPGRADE_CODE)}, false},
        {{"0.1.13", ""}, false},
    };
    const platform::HeldFile held(ours);
    for (const auto& c : read) {
        PackageCheck check;
        check.upgrade_code = "{" + std::string(build::UPGRADE_CODE) + "}";
        for (char& letter : check.upgrade_code) letter = static_cast<char>(std::toupper(letter));
        check.tables = [&c](const platform::HeldFile&) { return c.tables; };
        if (c.accepted) {
            EXPECT_NO_THROW(check_package(held, described("0.1.13"), check))
                << c.tables.upgrade_code;
        } else {
            EXPECT_THROW(check_package(held, described("0.1.13"), check), ValueError)
                << c.tables.product_version << " " << c.tables.upgrade_code;
        }
    }
}

// Linux has no reader: nothing is compared there, which the default check shows with
// a package that the stand-in refuses.
TEST(PackageCheck, LinuxReadsNoTables) {
    test::TempDir dir;
    const fs::path other = test::make_msi(dir.path(), "other.msi", "0.1.12", ANOTHER_PRODUCT);
    const platform::HeldFile held(other);
    EXPECT_FALSE(platform::package_tables(held).has_value());
    EXPECT_NO_THROW(check_package(held, described("0.1.13")));
}

}  // namespace
}  // namespace korvalt::updates
