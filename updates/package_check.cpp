#include "updates/package_check.hpp"

#include <cctype>

#include "platform/errors.hpp"
#include "updates/release.hpp"

namespace korvalt::updates {
namespace {

// "{6f1f4f0e-…}" and "6F1F4F0E-…" are one code.
std::string plain_code(const std::string& code) {
    std::string plain;
    for (const char c : code) {
        if (c == '{' || c == '}') continue;
        plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return plain;
}

}  // namespace

void check_package(const platform::HeldFile& package, const Json& release,
                   const PackageCheck& check) {
    std::optional<platform::PackageTables> tables;
    try {
        tables = check.tables(package);
    } catch (const OsError&) {
        // Not a package the installer can read: not the announced release either.
        throw ValueError(NOT_THE_ANNOUNCED_RELEASE);
    }
    if (!tables) return;
    bool same_version = false;
    try {
        same_version =
            version_tuple(tables->product_version) == version_tuple(release.at("version"));
    } catch (const ValueError&) {
        same_version = false;  // a ProductVersion of another form is no release of ours
    }
    if (!same_version || tables->upgrade_code.empty() ||
        plain_code(tables->upgrade_code) != plain_code(check.upgrade_code)) {
        throw ValueError(NOT_THE_ANNOUNCED_RELEASE);
    }
}

}  // namespace korvalt::updates
