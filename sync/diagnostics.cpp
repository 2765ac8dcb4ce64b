/*
 * Gathers the program's state into one text report and keeps track of which crash reports the user
 * has been told about. The report combines the given facts, a live question to the service, the
 * latest matching journal events and the tails of the journals, then has the home folder hidden
 * throughout. Failures to read the token or reach the service become words in the report instead
 * of stopping it. The crash part rests on one small file holding the name of the last report told.
 */
#include "sync/diagnostics.hpp"

#include <initializer_list>
#include <string_view>

#include "journal/journal.hpp"
#include "platform/atomic_write.hpp"
#include "platform/crash_report.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/system_info.hpp"
#include "sync/build_config.hpp"
#include "sync/device_token.hpp"
#include "sync/http.hpp"
#include "sync/pairing.hpp"
#include "sync/paths.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

// Lives in the crash folder and holds a single file name, written by told_of_crashes and read by
// untold_crashes.
constexpr const char* TOLD_FILE = "told";

fs::path journal_file(const fs::path& data_dir, const char* name) {
    return journal::folder(data_dir) / (std::string(name) + ".log");
}

// The newest line of the journals named `names` whose message starts with `start`
// ("sync: "), with its time; empty when none has one.
std::string last_event(const fs::path& data_dir, std::initializer_list<const char*> names,
                       std::string_view start) {
    std::string newest;
    for (const char* name : names) {
        // Only the last 2000 lines of each journal are searched, so an older event counts as none.
        const auto lines = journal::last_lines(journal_file(data_dir, name), 2000);
        // Goes backwards, so the first match is that journal's newest and the search of it stops
        // there.
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            // "<time> <level> <area>: <message>"
            const auto level = line->find(' ');
            const auto area = level == std::string::npos ? level : line->find(' ', level + 1);
            if (area == std::string::npos ||
                std::string_view(*line).substr(area + 1).substr(0, start.size()) != start)
                continue;
            // The times of two journals compare as text: the same format and offset.
            if (*line > newest) newest = *line;
            break;
        }
    }
    return newest;
}

// Whether the service knows the device of this save, as it answers now.
std::string pairing_state(const ReportFacts& facts) {
    // Tests run from local to remote: without a save or a token the answer is known and no request
    // is made.
    if (!facts.save) return "non (aucune sauvegarde choisie)";
    std::optional<std::string> token;
    try {
        // Neither renews nor creates: asking for a report must not change the pairing. An
        // unreadable token throws and is reported as unknown, unlike an absent one.
        token = device_token(facts.server, path_text(*facts.save), false, false, facts.data_dir);
    } catch (const std::exception& error) {
        return std::string("inconnu (jeton d’appareil illisible : ") + error.what() + ")";
    }
    if (!token) return "non (aucun jeton d’appareil pour cette sauvegarde)";
    try {
        return linked(facts.server, token, facts.channel)
                   ? "oui (confirmé par le service)"
                   : "non (le service ne connaît pas ce jeton d’appareil)";
    } catch (const std::exception& error) {
        return std::string("inconnu (jeton présent, service injoignable : ") + error.what() + ")";
    }
}

}  // namespace

// Works on its own copy of the text and replaces every occurrence of the home path, in both
// spellings.
std::string with_home_hidden(std::string text, const fs::path& home,
                             const std::string& placeholder) {
    // As the system writes it, and with "/" (Windows accepts both).
    const auto generic = home.generic_u8string();
    for (std::string written : {path_text(home), std::string(generic.begin(), generic.end())}) {
        // Trailing separators are dropped so that the one after the home stays in the text: with
        // "/home/x/" and the placeholder "~", "/home/x/a" becomes "~/a".
        while (!written.empty() && (written.back() == '/' || written.back() == '\\'))
            written.pop_back();
        // A home at the root would hide every path.
        if (written.size() < 2) continue;
        // The search resumes after the inserted placeholder, so a placeholder that itself contains
        // the path cannot cause an endless loop.
        for (auto at = text.find(written); at != std::string::npos;
             at = text.find(written, at + placeholder.size())) {
            text.replace(at, written.size(), placeholder);
        }
    }
    return text;
}

// Builds the text from top to bottom and may wait on the network, since the pairing line asks the
// service.
std::string diagnostics_report(const ReportFacts& facts) {
    std::string report = "Rapport de diagnostic de Korvalt Sync\n\n";
    const auto line = [&report](const std::string& label, const std::string& value) {
        report += label + " : " + value + "\n";
    };
    line("Version", std::string(build::VERSION) + " (" + build::BUILD + ")" +
                        (facts.packaged ? ", programme installé" : ", hors installation"));
    line("Système", platform::system_description() + " · " + platform::architecture() +
                        (platform::elevated() ? " · droits d’administrateur" : ""));
    // These lines are added as they come, without the label form of the others.
    for (const auto& extra : facts.extra) report += extra + "\n";
    line("Dossier de données", path_text(facts.data_dir));
    line("Dossier du jeu", path_text(facts.wow));
    line("Sauvegarde", facts.save ? path_text(*facts.save) : "aucune choisie");
    line("Service", facts.server);
    line("Appareil associé", pairing_state(facts));
    // Either program may have synchronised last, so both journals are compared.
    const std::string sync =
        last_event(facts.data_dir, {DESKTOP_JOURNAL, CONSOLE_JOURNAL}, "sync:");
    line("Dernière synchronisation", sync.empty() ? "aucune au journal" : sync);
    const auto proxy = proxy_in_use(facts.server + "/");
    line("Proxy", proxy ? *proxy : "aucun");
    line("Client HTTPS", http_client_version());
    const std::string update =
        last_event(facts.data_dir, {DESKTOP_JOURNAL}, "mise à jour: recherche");
    line("Dernière recherche de mise à jour", update.empty() ? "aucune au journal" : update);
    const auto crashes = platform::crash_reports(facts.data_dir / CRASHES_FOLDER);
    std::string crash_names;
    for (const auto& crash : crashes)
        crash_names += (crash_names.empty() ? "" : ", ") + path_text(crash.filename());
    line("Rapports de plantage", crashes.empty()
                                     ? "aucun"
                                     : std::to_string(crashes.size()) + " (" + crash_names +
                                           ") dans " + path_text(facts.data_dir / CRASHES_FOLDER));

    for (const char* name : {DESKTOP_JOURNAL, UPDATER_JOURNAL, CONSOLE_JOURNAL}) {
        const fs::path file = journal_file(facts.data_dir, name);
        const auto lines = journal::last_lines(file, REPORT_JOURNAL_LINES);
        // A journal with no lines gets no heading.
        if (lines.empty()) continue;
        report += "\nJournal " + path_text(file.filename()) + " (ses " +
                  std::to_string(lines.size()) + " dernières lignes) :\n";
        for (const auto& entry : lines) report += entry + "\n";
    }
    // Done last, on the whole text, so paths inside journal lines and crash locations are covered
    // as well as the labelled ones.
    return with_home_hidden(report, platform::home_dir(), platform::home_placeholder());
}

std::vector<fs::path> untold_crashes(const fs::path& data_dir) {
    const fs::path folder = data_dir / CRASHES_FOLDER;
    std::string told;
    try {
        // When the mark cannot be read `told` stays empty, and since any name compares greater
        // than an empty text, every report counts as untold.
        told = platform::read_file(folder / TOLD_FILE);
    } catch (...) {
    }
    std::vector<fs::path> untold;
    // Names are compared as text: with the mark "b", "a" and "b" are passed over and "c" is
    // returned.
    for (const auto& report : platform::crash_reports(folder))
        if (path_text(report.filename()) > told) untold.push_back(report);
    return untold;
}

// Marks everything up to the last listed report as told; call it after the user has seen them, or
// they will not be returned by untold_crashes.
void told_of_crashes(const fs::path& data_dir) {
    const fs::path folder = data_dir / CRASHES_FOLDER;
    const auto reports = platform::crash_reports(folder);
    // Without reports there is no name to store, and back() on an empty list would be undefined.
    if (reports.empty()) return;
    try {
        atomic_write(folder / TOLD_FILE, path_text(reports.back().filename()));
    } catch (...) {
        // Told again at the next start: better than never.
    }
}

}  // namespace korvalt
