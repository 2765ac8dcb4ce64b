// What an installer package says of itself in its own tables: the product version and
// the upgrade code of its Property table, which tie the package to a release of one
// product whatever its file is called or whoever signed it.
//
// On Windows the Windows Installer reads them (its database API), by the package's
// path while the hold keeps its bytes unchanged: the tables read are those of the
// bytes that were verified and that the installer gets.
//
// On Linux there is no reader: the system has none, and the Linux program never
// installs a Windows Installer package (its updater mode runs whatever SystemRoot
// names, which only tests set). It answers absent, and updates keep the rules they
// have without the tables.
#pragma once

#include <optional>
#include <string>

#include "platform/held_file.hpp"

namespace korvalt::platform {

struct PackageTables {
    std::string product_version;  // ProductVersion, empty when the table has none
    std::string upgrade_code;     // UpgradeCode, as written there ("{…}")
};

// The tables of the held package; absent where the system has no reader. OsError
// when the file cannot be read as a package.
std::optional<PackageTables> package_tables(const HeldFile& package);

}  // namespace korvalt::platform
