// An installer package's own tables through msi.dll under Wine: packages made with
// wixl at build time beside this test (CMake), as the build makes its own.
#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/held_file.hpp"
#include "platform/package_tables.hpp"
#include "platform/program.hpp"
#include "tests/support/temp_dir.hpp"
#include "updates/package_check.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

// small-package.wxs's own upgrade code.
constexpr const char* SMALL_PRODUCT = "3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55";

TEST(WindowsPackageTables, TheInstallersDatabaseGivesVersionAndUpgradeCode) {
    const platform::HeldFile held(platform::program_dir() / "small-package.msi");
    const auto tables = platform::package_tables(held);
    ASSERT_TRUE(tables.has_value());
    EXPECT_EQ(tables->product_version, "0.1.13");
    EXPECT_EQ(tables->upgrade_code, "{" + std::string(SMALL_PRODUCT) + "}");

    // The decision with the system's reader: read through the hold, which msi.dll's
    // own opening of the file shares.
    updates::PackageCheck check;
    check.upgrade_code = SMALL_PRODUCT;
    EXPECT_NO_THROW(updates::check_package(held, Json{{"version", "0.1.13"}}, check));
    for (const char* version : {"0.1.12", "0.1.14"}) {
        EXPECT_THROW(updates::check_package(held, Json{{"version", version}}, check), ValueError)
            << version;
    }
    // Of another product.
    EXPECT_THROW(updates::check_package(held, Json{{"version", "0.1.13"}}), ValueError);
}

TEST(WindowsPackageTables, AFileThatIsNoPackage) {
    test::TempDir dir;
    const fs::path text = dir / "texte.msi";
    test::write_file(text, "pas un paquet\n");
    const platform::HeldFile held(text);
    EXPECT_THROW(platform::package_tables(held), OsError);
    try {
        updates::check_package(held, Json{{"version", "0.1.13"}});
        ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), updates::NOT_THE_ANNOUNCED_RELEASE);
    }
}

}  // namespace
}  // namespace korvalt
