#include "sync/console/console.hpp"

#include <iostream>
#include <optional>

#include "platform/console.hpp"
#include "platform/errors.hpp"
#include "sync/build_config.hpp"
#include "sync/console/callbacks.hpp"
#include "sync/device_token.hpp"
#include "sync/game_folder.hpp"
#include "sync/origin.hpp"
#include "sync/pairing.hpp"
#include "sync/paths.hpp"
#include "sync/save_discovery.hpp"
#include "sync/sync_loop.hpp"

namespace korvalt {
namespace {

constexpr const char* PROGRAM = "korvalt-sync";
constexpr const char* USAGE =
    "usage : korvalt-sync [-h] --server SERVEUR [--wow DOSSIER] [--save FICHIER] [--once] "
    "[--relink]";
constexpr const char* HELP =
    "\n\nKorvalt companion. Reads only the addon's SavedVariables and uploads after WoW flushes.\n"
    "\n"
    "options :\n"
    "  -h, --help        Afficher cette aide et quitter\n"
    "  --server SERVEUR  Origine HTTPS du serveur Korvalt\n"
    "  --wow DOSSIER     Dossier _forever_\n"
    "  --save FICHIER    Fichier Korvalt.lua si plusieurs comptes WoW\n"
    "  --once            Synchroniser une fois et quitter\n"
    "  --relink          Relier cet appareil de nouveau\n";

struct Options {
    std::optional<std::string> server;
    std::optional<std::string> wow;
    std::optional<std::string> save;
    bool once = false;
    bool relink = false;
    bool help = false;
};

struct UsageError {
    std::string message;
};

Options parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        const auto equals = arg.find('=');
        const std::string name = arg.starts_with("--") ? arg.substr(0, equals) : arg;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--") && equals != std::string::npos)
            inline_value = arg.substr(equals + 1);

        if (name == "--once" || name == "--relink") {
            if (inline_value) throw UsageError{"l’option " + name + " ne prend pas de valeur"};
            (name == "--once" ? options.once : options.relink) = true;
            continue;
        }
        std::optional<std::string>* target = name == "--server" ? &options.server
                                             : name == "--wow"  ? &options.wow
                                             : name == "--save" ? &options.save
                                                                : nullptr;
        if (target == nullptr) {
            if (arg.starts_with("-") && arg.size() > 1) {
                throw UsageError{"option inconnue : " + arg};
            }
            throw UsageError{"argument inattendu : " + arg};
        }
        if (inline_value) {
            *target = *inline_value;
        } else if (i + 1 < args.size() &&
                   !(args[i + 1].starts_with("-") && args[i + 1].size() > 1)) {
            *target = args[++i];
        } else {
            throw UsageError{"l’option " + name + " attend une valeur"};
        }
    }
    if (!options.help && !options.server) throw UsageError{"l’option --server est obligatoire"};
    return options;
}

void run_steps(const Options& options) {
    const std::string origin = strip_trailing_slashes(*options.server);
    if (!is_valid_origin(origin)) {
        throw ValueError("--server doit être une origine HTTPS ou une adresse locale.");
    }
    // The packaged program speaks HTTPS only, even to this computer.
    if (build::PACKAGED && !origin.starts_with("https://"))
        throw ValueError("--server doit être une origine HTTPS.");
    const auto wow =
        resolve_path(options.wow ? std::filesystem::u8path(*options.wow) : default_wow());
    std::optional<std::filesystem::path> provided;
    if (options.save) provided = std::filesystem::u8path(*options.save);
    const auto save = find_save(wow, provided);
    const auto cache = ratings_cache_file(wow);

    const auto token = device_token(origin, path_text(save), options.relink, true, data_dir());
    if (!linked(origin, token)) associate(origin, *token, open_pairing, plain_sleep);
    sync_loop(origin, *token, save, cache, options.once, plain_sleep, console_status);
}

}  // namespace

int run(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError& error) {
        std::cerr << USAGE << "\n" << PROGRAM << " : erreur : " << error.message << std::endl;
        return 2;
    }
    if (options.help) {
        std::cout << USAGE << HELP << std::flush;
        return 0;
    }
    try {
        run_steps(options);
        return 0;
    } catch (const Interrupted&) {
        return 0;
    } catch (const std::exception& error) {
        // A failure that Ctrl+C itself caused (a browser killed by the same interrupt,
        // say) is no failure to report.
        if (platform::interrupt_requested()) return 0;
        // Our families (OS, network, HTTP status, value, run-time) and anything unforeseen.
        std::cerr << "Korvalt · " << error.what() << std::endl;
        return 1;
    }
}

}  // namespace korvalt
