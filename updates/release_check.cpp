/*
 * Fetches the release description with one HTTP request, collecting the reply in memory under a
 * size cap. Parsing, validation and comparison follow in that order, since the version comparison
 * and the journal line rely on a valid `version`.
 */
#include "updates/release_check.hpp"

#include <string_view>

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "sync/build_config.hpp"

namespace korvalt::updates {

std::optional<Json> check_release(const UpdateSite& site) {
    HttpRequest request;
    request.url = site.origin + "/api/updates/windows";
    request.headers = {"Accept: application/json"};
    request.timeout = site.timeout.value_or(CHECK_TIMEOUT);
    request.deadline = site.deadline.value_or(CHECK_DEADLINE);
    // One byte past the limit is enough to refuse the reply: stop reading there, so a
    // server that sends without end cannot hold us.
    std::string body;
    site.channel().send(request, [&body](std::string_view block) {
        // With 8190 bytes held, a block of 100 adds only 3: the size becomes 8193 and the lambda
        // returns false. The size never passes 8193, so the subtraction cannot wrap.
        body.append(block.substr(0, MAX_DESCRIPTION + 1 - body.size()));
        return body.size() <= MAX_DESCRIPTION;
    });
    if (body.size() > MAX_DESCRIPTION) {
        throw ValueError("Description de mise à jour trop volumineuse.");
    }
    Json release = decode_json(body, Numbers::as_sent);
    validate_release(release);
    const bool newer = is_newer(release);
    const bool without_page = site.needs_linux_page && !names_linux_page(release);
    journal::info("mise à jour", "recherche : {} publiée sur {}, {} que {}{}",
                  release.at("version").get<std::string>(), site.origin,
                  newer ? "plus récente" : "pas plus récente", build::VERSION,
                  newer && without_page ? ", sans page pour Linux : pas proposée" : "");
    if (!newer || without_page) return std::nullopt;
    return release;
}

}  // namespace korvalt::updates
