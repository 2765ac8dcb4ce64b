/*
 * Hands a staging folder and this process's identity to the updater copy through its command line,
 * and reads such an identity back. The writer and the parser share one text form, so they must
 * change together.
 */
#include "updates/staging.hpp"

#include <charconv>

#include "platform/errors.hpp"
#include "sync/paths.hpp"

namespace korvalt::updates {

std::string package_name(const Json& release) {
    const auto& path = release.at("path").get_ref<const std::string&>();
    return path.substr(path.rfind('/') + 1);
}

namespace {

template <class Number>
bool read_number(std::string_view text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use: "12x" yields 12 but is refused,
    // because `stop` falls short of `end`.
    return !text.empty() && error == std::errc() && stop == end;
}

}  // namespace

std::string process_argument(const platform::ProcessTag& process) {
    std::string text = std::to_string(process.id);
    if (process.started) {
        // In two steps: GCC 12 at -O3 takes "text" + a temporary for an overlapping copy.
        text += ':';
        text += std::to_string(*process.started);
    }
    return text;
}

platform::ProcessTag parse_process_argument(const std::string& text) {
    const std::string_view whole(text);
    const auto colon = whole.find(':');
    platform::ProcessTag process;
    // Without a colon, `substr(0, npos)` takes the whole text as the id. from_chars accepts a
    // minus sign for signed types, hence the range test.
    bool valid = read_number(whole.substr(0, colon), process.id) && process.id >= 0;
    if (valid && colon != std::string_view::npos) {
        std::uint64_t started = 0;
        // "1234:" fails here on the empty start time, "1:2:3" on its second colon.
        valid = read_number(whole.substr(colon + 1), started);
        process.started = started;
    }
    if (!valid) throw ValueError("Identifiant de processus invalide : « " + text + " ».");
    return process;
}

void launch_update(const std::filesystem::path& staging) {
    const std::string self = process_argument(platform::current_process_tag());
    platform::start_detached(staging / UPDATER_NAME,
                             {"--apply-update", path_text(staging), self, self});
}

}  // namespace korvalt::updates
