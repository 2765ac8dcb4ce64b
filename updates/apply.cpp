#include "updates/apply.hpp"

#include <algorithm>
#include <vector>

#include "journal/journal.hpp"
#include "platform/atomic_write.hpp"
#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/held_file.hpp"
#include "sync/crypto.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "updates/package_check.hpp"
#include "updates/release.hpp"
#include "updates/staging.hpp"

namespace korvalt::updates {
namespace {

constexpr const char* BAD_FOLDER = "Dossier de mise à jour invalide.";
constexpr const char* RESTORE_FAILED = " Réactivez le démarrage avec Windows dans les options.";
constexpr const char* TOO_SLOW =
    "Korvalt Sync met trop de temps à se fermer. Relancez la mise à jour.";

[[noreturn]] void fail(const std::error_code& error, const std::filesystem::path& path) {
    const std::string message = error.message() + " : " + path_text(path);
    if (error == std::errc::no_such_file_or_directory) throw MissingFileError(message);
    throw OsError(message);
}

// Absolute, with every link and ".." resolved as far as the path exists.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
    try {
        auto result = platform::resolve_links(path);
        if (!result.has_filename()) result = result.parent_path();  // "folder/" names folder
        return result;
    } catch (const OsError&) {
        return std::nullopt;
    }
}

// Whether `name` begins with "release-", compared as the system compares names (on
// Windows "RELEASE-" is the same), which only ASCII can match.
bool staging_name(const std::filesystem::path& name_path) {
    const auto name = name_path.u8string();
    const std::u8string_view prefix = u8"release-";
    return name.size() >= prefix.size() &&
           std::none_of(name.begin(), name.begin() + prefix.size(),
                        [](char8_t c) { return c >= 0x80; }) &&
           platform::path_equal(std::filesystem::path(name.substr(0, prefix.size())),
                                std::filesystem::path(prefix));
}

// The staging folder, resolved, when it lies directly in the updates folder and its
// name begins with "release-"; the updater copy trusts no other place.
std::filesystem::path checked_staging(const std::filesystem::path& staging,
                                      const std::filesystem::path& data_dir) {
    const auto folder = resolved(staging);
    const auto updates = resolved(data_dir / UPDATES_FOLDER);
    if (!folder || !updates || !platform::path_equal(folder->parent_path(), *updates)) {
        throw ValueError(BAD_FOLDER);
    }
    if (!staging_name(folder->filename())) throw ValueError(BAD_FOLDER);
    return *folder;
}

// After a successful update, the staging folders of earlier updates go: only `kept`,
// the one just installed from, stays. A folder that cannot be removed now (a file
// still open) is left for the next update.
void prune_staging(const std::filesystem::path& kept) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kept.parent_path(), error)) {
        if (!staging_name(entry.path().filename()) || platform::path_equal(entry.path(), kept)) {
            continue;
        }
        std::error_code ignored;
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

std::optional<std::filesystem::path> env_folder(const char* name) {
    const auto value = platform::get_env(name);
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::u8path(*value);
}

// Whether anything is at `path`. A link counts as itself, or with `Links::follow` as
// what it leads to, so that one leading nowhere is nothing.
enum class Links { keep, follow };
bool something_at(const std::filesystem::path& path, Links links) {
    std::error_code error;
    const auto status = links == Links::follow ? std::filesystem::status(path, error)
                                               : std::filesystem::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) fail(error, path);
    return status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

// Whether the held package has exactly `size` bytes with the digest `expected`.
// Reading stops once it holds more than `size`: the answer is known then.
bool package_matches(platform::HeldFile& package, std::uint64_t size, const std::string& expected) {
    Sha256 hash;
    std::vector<char> block(DOWNLOAD_BLOCK);
    std::uint64_t total = 0;
    while (total <= size) {
        const std::size_t got = package.read(block);
        if (got == 0) break;
        total += got;
        hash.update(std::string_view(block.data(), got));
    }
    const Digest digest = hash.finish();
    return total == size && to_hex(digest.data(), digest.size()) == expected;
}

// Steps from the verification to the installer's end; returns the success message.
std::string install(const std::filesystem::path& folder,
                    std::vector<platform::WatchedProcess>& old_processes,
                    const ApplyOptions& options) {
    const Json release = validate_release(decode_json(platform::read_file(folder / RELEASE_FILE)));
    const std::string version = release.at("version").get<std::string>();
    journal::info("mise à jour", "version {} dans {}", version, path_text(folder));
    if (!is_newer(release)) throw ValueError("Cette version est déjà installée.");
    const auto package = folder / package_name(release);
    // Held from the digest to the installer's end: on Windows nobody can change the
    // package in between, so the installer gets the bytes that were verified.
    platform::HeldFile held(package);
    if (!package_matches(held, release.at("size").get<std::uint64_t>(),
                         release.at("sha256").get<std::string>())) {
        throw ValueError("La vérification de l’installateur a échoué.");
    }
    journal::info("mise à jour", "taille et empreinte SHA-256 du paquet vérifiées");
    // The publisher is checked through the same hold: the signed bytes are the ones the
    // installer gets.
    check_publisher(held, options.publisher);
    journal::info("mise à jour", "signature et éditeur du paquet acceptés");
    // And the signed package is the release that "release.json" names, read from the
    // bytes the installer gets.
    check_package(held, release, options.package);
    journal::info("mise à jour", "tables du paquet conformes à la version annoncée");
    for (auto& process : old_processes) {
        if (!process.wait(options.exit_wait)) throw RuntimeError(TOO_SLOW);
    }
    journal::info("mise à jour", "l’ancien programme s’est fermé : lancement de Windows Installer");

    const auto system_root = env_folder("SystemRoot");
    if (!system_root) throw OsError("SystemRoot n’est pas défini : Windows Installer introuvable.");
    const auto installer = *system_root / "System32" / "msiexec.exe";
    platform::RunOptions run;
    run.streams = platform::Streams::null_device;
    run.limit = options.installer_limit;
    const auto result =
        platform::run_process(installer,
                              {"/i", path_text(package), "/passive", "/norestart",
                               "REINSTALLMODE=amus", "/log", path_text(folder / INSTALLER_LOG)},
                              run);
    journal::info("mise à jour", "Windows Installer a fini avec le code {} (journal : {})",
                  result.exit_code, path_text(folder / INSTALLER_LOG));
    return installer_result(result.exit_code, version);
}

}  // namespace

std::filesystem::path UPDATE_RESULT() {
    return data_dir() / UPDATE_RESULT_NAME;
}

std::filesystem::path ApplyOptions::default_data_dir() {
    return korvalt::data_dir();
}

void apply_update(const std::filesystem::path& staging,
                  std::span<const platform::ProcessTag> processes,
                  const std::optional<std::filesystem::path>& startup,
                  const ApplyOptions& options) {
    journal::info("mise à jour", "mode de mise à jour : {}", path_text(staging));
    const auto folder = [&] {
        try {
            return checked_staging(staging, options.data_dir);
        } catch (const ValueError&) {
            journal::error("mise à jour",
                           "dossier refusé : pas un dossier « release- » des mises "
                           "à jour de Korvalt Sync");
            throw;
        }
    }();
    std::optional<std::filesystem::path> installed;
    if (const auto local = env_folder("LOCALAPPDATA")) {
        installed = *local / "Programs" / "Korvalt Sync" / "KorvaltSync.exe";
    }

    std::string message;
    bool installed_now = false;
    std::optional<std::string> shortcut;
    std::vector<platform::WatchedProcess> old_processes;
    try {
        // Opened first, while the old program may still run: its id can go to another
        // process once it has ended, and the wait must not wait for that one.
        for (const auto& process : processes) old_processes.emplace_back(process);
        // Read before the installer runs: an installation may remove it.
        // A link that leads nowhere is no shortcut: there is nothing to keep.
        if (startup && something_at(*startup, Links::follow)) {
            shortcut = platform::read_file(*startup);
        }
        message = install(folder, old_processes, options);
        installed_now = true;
    } catch (const OsError& failure) {
        message = failure.what();
    } catch (const ValueError& failure) {
        message = failure.what();
    } catch (const RuntimeError& failure) {
        message = failure.what();
    } catch (const ProcessError& failure) {
        message = failure.what();
    }
    if (installed_now) {
        journal::info("mise à jour", "installée : {}", message);
    } else {
        journal::error("mise à jour", "échec : {}", message);
    }

    if (shortcut) {
        try {
            if (!something_at(*startup, Links::keep)) {
                atomic_write(*startup, *shortcut);
                journal::info("mise à jour", "raccourci de démarrage remis en place");
            }
        } catch (const OsError& failure) {
            journal::warning("mise à jour", "raccourci de démarrage non remis : {}",
                             failure.what());
            message += RESTORE_FAILED;
        }
    }

    platform::create_private_directories(options.data_dir);
    // A message may carry a file name that is not UTF-8: it is written with a
    // replacement character rather than not at all.
    const Json result = {{"message", message}};
    atomic_write(options.data_dir / UPDATE_RESULT_NAME,
                 result.dump(-1, ' ', true, Json::error_handler_t::replace));

    if (installed_now) prune_staging(folder);

    std::error_code error;
    if (installed && std::filesystem::is_regular_file(*installed, error)) {
        journal::info("mise à jour", "démarrage du programme installé : {}", path_text(*installed));
        platform::start_detached(*installed, {});
    } else {
        journal::warning("mise à jour", "aucun programme installé à démarrer");
    }
}

void wait_for_exit(platform::ProcessId process_id, std::chrono::milliseconds limit) {
    if (!platform::wait_for_process(process_id, limit)) {
        throw RuntimeError(TOO_SLOW);
    }
}

std::string installer_result(int exit_code, const std::string& version) {
    if (exit_code != 0 && exit_code != 3010) {
        throw RuntimeError("Windows n’a pas terminé la mise à jour (code " +
                           std::to_string(exit_code) + "). Réessayez.");
    }
    std::string message = "Korvalt Sync " + version + " est installé.";
    if (exit_code == 3010) message += " Windows demande un redémarrage pour terminer.";
    return message;
}

std::string previous_update(const std::filesystem::path& file) {
    Json result;
    try {
        result = decode_json(platform::read_file(file));
    } catch (const OsError&) {
        return {};
    } catch (const ValueError&) {
        return {};
    }
    // Shown once: deleted as soon as it parsed, whatever it holds.
    std::error_code error;
    if (!std::filesystem::remove(file, error) || error) return {};
    if (!result.is_object()) return {};
    const auto message = result.find("message");
    if (message == result.end() || !message->is_string()) return {};
    return message->get<std::string>();
}

}  // namespace korvalt::updates
