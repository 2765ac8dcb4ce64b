#include "updates/staging.hpp"

#include "platform/process.hpp"
#include "sync/paths.hpp"

namespace korvalt::updates {

std::string package_name(const Json& release) {
    const auto& path = release.at("path").get_ref<const std::string&>();
    return path.substr(path.rfind('/') + 1);
}

void launch_update(const std::filesystem::path& staging) {
    const std::string self = std::to_string(platform::current_process_id());
    platform::start_detached(staging / UPDATER_NAME,
                             {"--apply-update", path_text(staging), self, self});
}

}  // namespace korvalt::updates
