/*
 * Turns the command line into one run of the synchronisation and an exit status. Arguments are
 * parsed into options first; help, version and the diagnostic report answer at once and return
 * before the journal is opened. Otherwise the journal and crash reports are set up, then the steps
 * run in order: check the origin, find the save, get a token, pair if needed, loop. Failures
 * travel as exceptions up to the entry point, which alone chooses the status and what is printed.
 */
#include "sync/console/console.hpp"

#include <iostream>
#include <optional>

#include "journal/journal.hpp"
#include "platform/console.hpp"
#include "platform/crash_report.hpp"
#include "platform/errors.hpp"
#include "platform/system_info.hpp"
#include "sync/build_config.hpp"
#include "sync/console/callbacks.hpp"
#include "sync/device_token.hpp"
#include "sync/diagnostics.hpp"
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
    "usage : korvalt-sync [-h] [--version] [--diagnostics] --server SERVEUR [--wow DOSSIER] "
    "[--save FICHIER] [--once] [--relink]";
constexpr const char* HELP =
    "\n\nKorvalt companion. Reads only the addon's SavedVariables and uploads after WoW flushes.\n"
    "\n"
    "options :\n"
    "  -h, --help        Afficher cette aide et quitter\n"
    "  --version         Afficher la version et quitter\n"
    "  --diagnostics     Afficher le rapport de diagnostic et quitter\n"
    "  --server SERVEUR  Origine HTTPS du serveur Korvalt\n"
    "  --wow DOSSIER     Dossier _forever_\n"
    "  --save FICHIER    Fichier Korvalt.lua si plusieurs comptes WoW\n"
    "  --once            Synchroniser une fois et quitter\n"
    "  --relink          Relier cet appareil de nouveau\n";

// The optional fields tell an option that was not given from one given an empty value.
struct Options {
    std::optional<std::string> server;
    std::optional<std::string> wow;
    std::optional<std::string> save;
    bool once = false;
    bool relink = false;
    bool help = false;
    bool version = false;
    bool diagnostics = false;
};

// Not derived from std::exception: only the handler around parse catches it, which prints the
// usage and returns 2.
struct UsageError {
    std::string message;
};

// Reads the arguments from left to right; a repeated option keeps its last value. Help does not
// stop the reading, so an unknown option after --help is still an error.
Options parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            continue;
        }
        // Only the first "=" splits: "--wow=a=b" gives the name "--wow" and the value "a=b".
        // Without "=", find returns npos and substr keeps the whole argument.
        const auto equals = arg.find('=');
        const std::string name = arg.starts_with("--") ? arg.substr(0, equals) : arg;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--") && equals != std::string::npos)
            inline_value = arg.substr(equals + 1);

        // The name is looked up among the flags first, then among the options with a value; a null
        // pointer means no match in that group.
        bool* flag = name == "--once"          ? &options.once
                     : name == "--relink"      ? &options.relink
                     : name == "--version"     ? &options.version
                     : name == "--diagnostics" ? &options.diagnostics
                                               : nullptr;
        if (flag != nullptr) {
            if (inline_value) throw UsageError{"l’option " + name + " ne prend pas de valeur"};
            *flag = true;
            continue;
        }
        std::optional<std::string>* target = name == "--server" ? &options.server
                                             : name == "--wow"  ? &options.wow
                                             : name == "--save" ? &options.save
                                                                : nullptr;
        if (target == nullptr) {
            // A lone "-" is reported as an unexpected argument, not as an unknown option.
            if (arg.starts_with("-") && arg.size() > 1) {
                throw UsageError{"option inconnue : " + arg};
            }
            throw UsageError{"argument inattendu : " + arg};
        }
        // An inline value is taken as it is, even empty ("--save="). A separate one must not look
        // like an option: "--wow --once" is an error, and a folder whose name starts with "-" has
        // to be written "--wow=-name". Taking the next argument advances `i`, so the loop does not
        // read it again.
        if (inline_value) {
            *target = *inline_value;
        } else if (i + 1 < args.size() &&
                   !(args[i + 1].starts_with("-") && args[i + 1].size() > 1)) {
            *target = args[++i];
        } else {
            throw UsageError{"l’option " + name + " attend une valeur"};
        }
    }
    // The version and the report need no service: the report names the built-in one
    // when none is given.
    if (!options.help && !options.version && !options.diagnostics && !options.server)
        throw UsageError{"l’option --server est obligatoire"};
    return options;
}

// The report of the window's « Rapport de diagnostic… », about the save the command
// would take (none when it cannot tell which).
std::string report(const Options& options) {
    ReportFacts facts;
    facts.server =
        options.server ? strip_trailing_slashes(*options.server) : std::string(build::SERVER);
    facts.data_dir = data_dir();
    facts.packaged = build::PACKAGED;
    // Set before the search below, which looks for the save from this folder.
    facts.wow = options.wow ? resolve_path(std::filesystem::u8path(*options.wow)) : default_wow();
    try {
        std::optional<std::filesystem::path> provided;
        if (options.save) provided = std::filesystem::u8path(*options.save);
        facts.save = find_save(facts.wow, provided);
    } catch (const std::exception&) {
        // No save, or several: the report says none is chosen.
    }
    return diagnostics_report(facts);
}

// Every failure here leaves as an exception. The server is dereferenced without a test because
// parse demands it unless help, version or the report was asked for, and run has already returned
// in those cases.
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
    // Comes before any token work, because the token belongs to one save: without a save to name,
    // nothing is created or sent.
    const auto save = find_save(wow, provided);
    const auto cache = ratings_cache_file(wow);

    // With creation allowed, device_token returns a token or throws, never an absent value, which
    // is what makes the dereferences below valid. --relink replaces the stored token with a new
    // one.
    const auto token = device_token(origin, path_text(save), options.relink, true, data_dir());
    // A stored token does not prove the pairing: the service is asked, and the browser step runs
    // only when it does not know the token.
    if (!linked(origin, token)) associate(origin, *token, open_pairing, plain_sleep);
    sync_loop(origin, *token, save, cache, options.once, plain_sleep, console_status);
}

}  // namespace

// The order matters: options that only print come first, then the journal, since the crash report
// set-up and the steps after it write to it.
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
    if (options.version) {
        std::cout << PROGRAM << " " << build::VERSION << "\n" << std::flush;
        return 0;
    }
    if (options.diagnostics) {
        std::cout << report(options) << std::flush;
        return 0;
    }
    // The command's own journal, beside the desktop program's: a run of either never
    // rotates the other's.
    journal::open(data_dir(), CONSOLE_JOURNAL);
    try {
        // An OsError here costs only the crash reports: it is noted in the journal and the run
        // goes on.
        platform::install_crash_reports(data_dir() / CRASHES_FOLDER, PROGRAM, build::VERSION);
    } catch (const OsError& error) {
        journal::warning("démarrage", "pas de rapports de plantage : {}", error.what());
    }
    journal::info("démarrage", "{} {} ({}) · {} · {} · dossier de données {}", PROGRAM,
                  build::VERSION, build::BUILD, platform::system_description(),
                  platform::architecture(), path_text(data_dir()));
    journal_data_dir_choice(data_dir());
    try {
        run_steps(options);
        journal::info("arrêt", "fin normale");
        return 0;
    } catch (const Interrupted&) {
        journal::info("arrêt", "interrompu (Ctrl+C)");
        return 0;
    } catch (const std::exception& error) {
        // A failure that Ctrl+C itself caused (a browser killed by the same interrupt,
        // say) is no failure to report.
        if (platform::interrupt_requested()) {
            journal::info("arrêt", "interrompu (Ctrl+C)");
            return 0;
        }
        // Our families (OS, network, HTTP status, value, run-time) and anything unforeseen.
        const std::string detail = detail_of(std::current_exception());
        journal::error("arrêt", "échec : {}{}", error.what(), detail.empty() ? "" : " · " + detail);
        std::cerr << "Korvalt · " << error.what() << std::endl;
        return 1;
    }
}

}  // namespace korvalt
