/*
 * Fetches a release into a fresh folder under the updates folder and leaves it ready for updater
 * mode. The package is streamed to disk while it is counted and hashed, then reopened under a hold
 * for the publisher and table checks. Only after these does the release description join it,
 * followed by a copy of the program that will act as updater. A failure once the folder exists
 * removes it again, so a folder that is returned has passed each step.
 */
#include "updates/download.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include "journal/journal.hpp"
#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/held_file.hpp"
#include "platform/output_file.hpp"
#include "platform/program.hpp"
#include "sync/crypto.hpp"
#include "sync/paths.hpp"
#include "sync/progress.hpp"

namespace korvalt::updates {
namespace {

constexpr std::string_view SUFFIX_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t SUFFIX_LENGTH = 8;

[[noreturn]] void fail(const std::error_code& error, const std::filesystem::path& path) {
    const std::string message = error.message() + " : " + path_text(path);
    if (error == std::errc::no_such_file_or_directory) throw MissingFileError(message);
    throw OsError(message);
}

// Eight characters drawn evenly from the alphabet out of the secure random source.
std::string random_suffix() {
    // Bytes of 222 and above are dropped, so one draw may give too few characters; the outer loop
    // then draws again. For example "e0" (224) is skipped, while "26" (38) gives 38 % 37 = 1, the
    // letter "b".
    std::string suffix;
    while (suffix.size() < SUFFIX_LENGTH) {
        const std::string hex = random_hex(16);
        for (std::size_t i = 0; i + 1 < hex.size() && suffix.size() < SUFFIX_LENGTH; i += 2) {
            const auto byte = static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16));
            // 222 = 6 * 37: the bytes above would favour the first letters.
            if (byte < 6 * SUFFIX_ALPHABET.size())
                suffix += SUFFIX_ALPHABET[byte % SUFFIX_ALPHABET.size()];
        }
    }
    return suffix;
}

// The folder is made directly in `updates`, because checked_staging in updates/apply.cpp refuses
// one anywhere else.
std::filesystem::path make_staging_folder(const std::filesystem::path& updates) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto folder = updates / (STAGING_PREFIX + random_suffix());
        std::error_code error;
        // True only when this call made it: an existing name is drawn again.
        if (std::filesystem::create_directory(platform::long_path(folder), error)) return folder;
        // A name already taken leads to another draw, up to 100 in all; any other error, such as a
        // refused permission, would only repeat and so ends the attempts at once.
        if (error && error != std::errc::file_exists) fail(error, folder);
    }
    throw OsError("Impossible de créer un dossier de mise à jour dans " + path_text(updates));
}

// Holds a download to DownloadLimits from the moment it is made: its stall rule and the
// time since the start.
class DownloadWatch {
  public:
    // The deadline grows with the size: 30,000,000 bytes at a rate of 50,000 per second allow
    // 600,000 ms, plus the grace. A rate of 0 counts as 1, which avoids a division by zero.
    DownloadWatch(const DownloadLimits& limits, std::uint64_t size)
        : progress_({limits.stall_bytes, limits.stall_window}, start_),
          deadline_(
              start_ +
              std::chrono::milliseconds(size * 1000 / std::max<std::uint64_t>(limits.rate, 1)) +
              limits.grace) {}

    void look(std::uint64_t received) {
        const auto now = Clock::now();
        if (now > deadline_ || progress_.stalled(received, now))
            throw NetworkError(DOWNLOAD_STALLED);
    }

  private:
    using Clock = ProgressWindow::Clock;
    // Must stay declared before the two members below: members are initialised in declaration
    // order, and both are built from this time.
    Clock::time_point start_ = Clock::now();
    ProgressWindow progress_;
    Clock::time_point deadline_;
};

// Streams the package into `target`, checking the running size before each block
// and hashing while writing.
void download(const Json& release, const std::filesystem::path& target, const UpdateSite& site,
              const DownloadLimits& limits) {
    const auto size = release.at("size").get<std::uint64_t>();
    const auto& expected = release.at("sha256").get_ref<const std::string&>();
    HttpRequest request;
    request.url = site.origin + release.at("path").get<std::string>();
    request.timeout = site.timeout.value_or(DOWNLOAD_TIMEOUT);
    // Time counts from here, before the request is sent. Copies of the callback share this one
    // watch.
    auto watch = std::make_shared<DownloadWatch>(limits, size);
    request.watch = [watch](std::uint64_t received) { watch->look(received); };

    // Local, so that an exception closes the file before prepare_update removes the folder around
    // it.
    std::unique_ptr<platform::OutputFile> file;
    std::string block;
    block.reserve(DOWNLOAD_BLOCK);
    std::uint64_t total = 0;
    Sha256 hash;
    auto flush = [&] {
        file->write(block);
        block.clear();
    };
    const BodySink receive = [&](std::string_view piece) {
        if (!file) file = std::make_unique<platform::OutputFile>(target);
        while (!piece.empty()) {
            // Never empty, since a full block is flushed at once. With 10 bytes of room and a
            // piece of 25, the first pass takes 10 and flushes, the second keeps 15 in the block.
            const auto part = piece.substr(0, DOWNLOAD_BLOCK - block.size());
            piece.remove_prefix(part.size());
            total += part.size();
            // Tested before the part is hashed or stored, so no byte past the announced size
            // reaches the disk.
            if (total > size) throw ValueError("Le téléchargement dépasse la taille annoncée.");
            hash.update(part);
            block.append(part);
            if (block.size() == DOWNLOAD_BLOCK) flush();
        }
        return true;
    };
    try {
        site.channel().send(request, receive);
    } catch (const CutShortBody&) {
        // The server closed before the length it announced: a short package, which the
        // size test below reports as such rather than as a broken exchange.
    }
    if (!file) file = std::make_unique<platform::OutputFile>(target);  // an empty body
    if (!block.empty()) flush();
    // Closed before the result is judged, and before prepare_update opens the package again to
    // hold it.
    file->close();
    const Digest digest = hash.finish();
    if (total != size || to_hex(digest.data(), digest.size()) != expected) {
        throw ValueError(
            "Le téléchargement est incomplet ou son empreinte est incorrecte. Réessayez.");
    }
}

}  // namespace

// The qualified name is needed: inside the class, plain `data_dir` is the member.
std::filesystem::path StagingOptions::default_data_dir() {
    return korvalt::data_dir();
}

std::filesystem::path StagingOptions::default_program() {
    return platform::program_path();
}

std::filesystem::path prepare_update(const Json& release, const StagingOptions& options) {
    validate_release(release);
    if (!is_newer(release)) throw ValueError("Cette version est déjà installée.");
    // Encoded before anything is created, so a description that cannot be encoded leaves no folder
    // behind.
    const std::string description = encode_json_ascii(release);

    platform::create_private_directories(options.data_dir);
    const auto updates = options.data_dir / UPDATES_FOLDER;
    std::error_code error;
    // The data folder exists: "updates" is the one folder that may be missing.
    std::filesystem::create_directory(platform::long_path(updates), error);
    if (error) fail(error, updates);
    const auto staging = make_staging_folder(updates);

    try {
        const auto package = staging / package_name(release);
        journal::info("mise à jour", "téléchargement de {} ({} octets) dans {}",
                      release.at("version").get<std::string>(),
                      release.at("size").get<std::uint64_t>(), path_text(staging));
        download(release, package, options.site, options.limits);
        journal::info("mise à jour", "téléchargé : taille et empreinte SHA-256 vérifiées");
        {
            // Released before a refusal removes the folder: Windows deletes no open file.
            const platform::HeldFile held(package);
            check_publisher(held, options.publisher);
            check_package(held, release, options.package);
        }
        // Written after the checks, so a staging folder with this file holds a package that passed
        // them. Updater mode reads it back and verifies the package against it again.
        atomic_write(staging / RELEASE_FILE, description);
        if (options.program.empty()) throw OsError("Chemin du programme introuvable.");
        platform::copy_file_keeping_times(options.program, staging / UPDATER_NAME);
        journal::info("mise à jour", "prête à installer depuis {}", path_text(staging));
    } catch (...) {
        std::error_code removal;
        std::filesystem::remove_all(staging, removal);
        // When the folder cannot be removed, this error replaces the one that caused the removal.
        if (removal) fail(removal, staging);
        throw;
    }
    return staging;
}

}  // namespace korvalt::updates
