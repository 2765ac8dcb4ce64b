// korvalt-update-client: the self-update as the main window runs it, without the
// window: checks the public site, downloads and stages a newer release and starts the
// updater copy. For local runs against the reference service, the update demo and the
// benchmark.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/errors.hpp"
#include "platform/program.hpp"
#include "sync/paths.hpp"
#include "updates/download.hpp"
#include "updates/release_check.hpp"

namespace {

constexpr const char* USAGE =
    "usage : korvalt-update-client [--server ORIGINE] [--program EXE] [--no-launch]\n"
    "\n"
    "  --server ORIGINE  Site public à interroger (par défaut celui de cette version)\n"
    "  --program EXE     Programme copié comme programme de mise à jour (par défaut\n"
    "                    celui-ci)\n"
    "  --no-launch       Préparer la mise à jour sans lancer le programme de mise à jour\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace korvalt;
    platform::prepare_console();
    updates::StagingOptions options;
    bool launch = true;
    // The wide command line on Windows: `argv` would hold a program path outside the
    // ANSI code page as question marks.
    const std::vector<std::string> args = platform::arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--server" && i + 1 < args.size()) {
            options.site.origin = args[++i];
        } else if (arg == "--program" && i + 1 < args.size()) {
            options.program = std::filesystem::u8path(args[++i]);
        } else if (arg == "--no-launch") {
            launch = false;
        } else {
            std::cerr << USAGE;
            return 2;
        }
    }
    try {
        const auto release = updates::check_release(options.site);
        if (!release) {
            std::cout << "Korvalt Sync " << updates::VERSION << " est à jour." << std::endl;
            return 0;
        }
        std::cout << "Version " << (*release)["version"].get<std::string>() << " disponible."
                  << std::endl;
        const auto staging = updates::prepare_update(*release, options);
        std::cout << "Mise à jour prête : " << path_text(staging) << std::endl;
        if (launch) {
            updates::launch_update(staging);
            std::cout << "Programme de mise à jour lancé." << std::endl;
        }
        return 0;
    } catch (const OsError& error) {
        std::cerr << "Korvalt · Mise à jour interrompue. " << error.what() << std::endl;
    } catch (const ValueError& error) {
        std::cerr << "Korvalt · Mise à jour interrompue. " << error.what() << std::endl;
    }
    return 1;
}
