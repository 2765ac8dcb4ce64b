// The package is the release it claims to be.
//
// A signature says who made a package, not which of their packages it is: a site that
// serves an older signed package (or another product of the same publisher) under a
// description that names a newer version and that package's digest would pass the
// digest and the publisher. The package's own tables settle it: its ProductVersion must
// be the description's version and its UpgradeCode this product's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/held_file.hpp"
#include "platform/package_tables.hpp"
#include "sync/build_config.hpp"
#include "sync/json.hpp"

namespace korvalt::updates {

inline constexpr const char* NOT_THE_ANNOUNCED_RELEASE =
    "Le paquet de mise à jour ne correspond pas à la version annoncée.";

// Where the tables come from: the system by default; tests put another reader in its
// place. `upgrade_code` is this product's (the installer's UpgradeCode).
struct PackageCheck {
    std::function<std::optional<platform::PackageTables>(const platform::HeldFile&)> tables =
        platform::package_tables;
    std::string upgrade_code = build::UPGRADE_CODE;
};

// Throws ValueError(NOT_THE_ANNOUNCED_RELEASE) unless the held package's tables give
// the version of `release` (a valid description; compared by value, so "0.01.13" and
// "0.1.13" are one) and this product's upgrade code (without regard to letter case or
// braces), or a package the system cannot read as one. Where the system has no reader
// (Linux), nothing is compared.
void check_package(const platform::HeldFile& package, const Json& release,
                   const PackageCheck& check = {});

}  // namespace korvalt::updates
