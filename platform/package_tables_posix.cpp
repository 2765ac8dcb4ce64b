// Linux has no reader of Windows Installer tables, and never installs such a package:
// see package_tables.hpp.
#include "platform/package_tables.hpp"

namespace korvalt::platform {

std::optional<PackageTables> package_tables(const HeldFile&) {
    return std::nullopt;
}

}  // namespace korvalt::platform
