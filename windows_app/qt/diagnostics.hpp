// The desktop program's side of the journal and the diagnostics report: what it says
// of itself when it starts, the toolkit's own messages, and the report's facts.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

#include "sync/diagnostics.hpp"
#include "windows_app/qt/environment.hpp"

namespace korvalt::desktop {

// The toolkit's warnings and errors go to the journal as well as where they went.
void journal_toolkit_messages();

// The start: version and build, system, toolkit, locale, screens and their scales,
// data folder, packaged or not, elevated or not, started at logon or not.
void journal_start(const Environment& environment, bool background);

// What the report of « Rapport de diagnostic… » is made of, for the game folder `wow`
// and the save, with what the toolkit says of the screens: taken on the user-interface
// thread, the report itself made on a worker (diagnostics_report).
ReportFacts report_facts(const Environment& environment, const std::filesystem::path& wow,
                         const std::optional<std::filesystem::path>& save);

}  // namespace korvalt::desktop
