/*
 * Finds the newest release in a folder by the versions in its file names, and answers with a JSON
 * description of it or with the path of a file to serve. The folder is listed again at each
 * request for the description, so files added or removed count without a restart. A description
 * built here needs the package's SHA-256, which is remembered per file name and computed again
 * once the size or write time differs. The mutex guards that memory alone.
 */
#include "service/releases.hpp"

#include <fstream>
#include <vector>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/crypto.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "updates/release.hpp"

namespace korvalt::service {
namespace {

constexpr std::string_view PREFIX = "Korvalt-Sync-";
constexpr std::string_view PACKAGE_SUFFIX = "-Windows-x64.msi";
constexpr std::string_view DESCRIPTION_SUFFIX = "-Windows-x64.json";

// The version text in a release file's name, when the name is one and the version
// is in the version format.
std::optional<std::string> version_in(const std::string& name, std::string_view suffix) {
    // The size test also keeps the subtraction below from wrapping: "Korvalt-Sync-Windows-x64.msi"
    // has 28 characters and passes both other tests by sharing a hyphen, while prefix and suffix
    // need 13 + 16 = 29.
    if (!name.starts_with(PREFIX) || !name.ends_with(suffix) ||
        name.size() <= PREFIX.size() + suffix.size()) {
        return std::nullopt;
    }
    std::string version = name.substr(PREFIX.size(), name.size() - PREFIX.size() - suffix.size());
    // Called only for its exception, which turns a malformed version into a name to skip.
    try {
        updates::version_tuple(Json(version));
    } catch (const ValueError&) {
        return std::nullopt;
    }
    return version;
}

std::string file_name(const std::string& version, std::string_view suffix) {
    return std::string(PREFIX) + version + std::string(suffix);
}

}  // namespace

ReleaseFolder::ReleaseFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder_, error)) {
        throw OsError("Dossier de versions introuvable : " + path_text(folder_));
    }
}

std::optional<std::string> ReleaseFolder::newest_description() {
    std::optional<std::string> newest;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const std::string name = it->path().filename().string();
        auto version = version_in(name, PACKAGE_SUFFIX);
        // A description without its package counts too, so it can decide the newest version.
        if (!version) version = version_in(name, DESCRIPTION_SUFFIX);
        if (!version) continue;
        // Newest by value; between equal values (0.1.13 and 0.01.13) the text decides,
        // so that the answer does not depend on the listing order.
        const auto key = std::make_pair(updates::version_tuple(Json(*version)), *version);
        if (!newest || key > std::make_pair(updates::version_tuple(Json(*newest)), *newest)) {
            newest = *version;
        }
    }
    // A failed increment ends the loop just as the last entry does; without this test a partial
    // listing could pass an older version off as the newest.
    if (error) throw OsError(error.message() + " : " + path_text(folder_));
    if (!newest) return std::nullopt;

    const auto stored = folder_ / file_name(*newest, DESCRIPTION_SUFFIX);
    if (std::filesystem::is_regular_file(stored, error)) return platform::read_file(stored);

    // With no stored description, the version can only have come from a package name.
    const std::string package = file_name(*newest, PACKAGE_SUFFIX);
    const auto size = std::filesystem::file_size(folder_ / package, error);
    if (error) throw OsError(error.message() + " : " + package);
    Json description = Json::object();
    description["version"] = *newest;
    description["path"] = "/downloads/" + package;
    description["sha256"] = digest_of(folder_ / package, size);
    description["size"] = size;
    return description.dump();
}

std::optional<std::filesystem::path> ReleaseFolder::download(const std::string& name) const {
    // A separator would let the join below leave the folder, and the dot test refuses ".." too.
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string::npos) {
        return std::nullopt;
    }
    const auto path = folder_ / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

std::string ReleaseFolder::digest_of(const std::filesystem::path& package, std::uint64_t size) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(package, error);
    const std::string name = package.filename().string();
    {
        // Held for the lookup only, so hashing a large package does not block other callers; two
        // of them may hash the same one at once.
        std::lock_guard lock(mutex_);
        auto found = digests_.find(name);
        if (!error && found != digests_.end() && found->second.size == size &&
            found->second.written == written) {
            return found->second.sha256;
        }
    }
    std::ifstream in(package, std::ios::binary);
    if (!in) throw OsError("Lecture impossible : " + path_text(package));
    Sha256 hash;
    std::vector<char> block(1 << 20);
    // The last, short block makes the read fail yet still holds bytes, hence the count: 2.5 MiB
    // gives two full blocks, then half of one, then zero.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) throw OsError("Lecture impossible : " + path_text(package));
    const auto digest = hash.finish();
    std::string hex = to_hex(digest.data(), digest.size());
    std::lock_guard lock(mutex_);
    // Size and write time date from before the read, so a package rewritten meanwhile with a new
    // time is hashed again next call.
    digests_[name] = Digest{size, written, hex};
    return hex;
}

}  // namespace korvalt::service
