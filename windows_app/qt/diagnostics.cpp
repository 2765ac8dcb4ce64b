/*
 * Feeds the journal and the diagnostic report with facts about the program and its surroundings.
 * Once the message handler is installed, Qt's own messages reach the journal too, then go on to
 * the handler that was there before. The start lines and the report share the same descriptions of
 * toolkit and screens.
 */
#include "windows_app/qt/diagnostics.hpp"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QtGlobal>

#include "journal/journal.hpp"
#include "platform/system_info.hpp"
#include "sync/build_config.hpp"
#include "sync/paths.hpp"

namespace korvalt::desktop {
namespace {

// The handler that to_journal replaced; null until journal_toolkit_messages has run.
QtMessageHandler toolkit_handler = nullptr;

void to_journal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Critical and fatal messages both fall through to error.
    const journal::Level level = type == QtDebugMsg     ? journal::Level::debug
                                 : type == QtInfoMsg    ? journal::Level::info
                                 : type == QtWarningMsg ? journal::Level::warning
                                                        : journal::Level::error;
    if (journal::enabled(level)) {
        const char* category = context.category != nullptr ? context.category : "default";
        journal::log(level, "qt", "{} · {}", category, message.toStdString());
    }
    // Passed on even when the journal leaves out this level, so the earlier handler still sees
    // every message.
    if (toolkit_handler != nullptr) toolkit_handler(type, context, message);
}

// Joins the screens with " ; ", for example "écran 1920×1080 à l’échelle 1.5" for one without a
// name. With Qt's scaling the size is in device-independent pixels: that screen has 2880×1620
// physical ones.
std::string screens() {
    std::string text;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        if (!text.empty()) text += " ; ";
        const QString name = screen->name().isEmpty() ? QStringLiteral("écran") : screen->name();
        text += name.toStdString() + " " + std::to_string(area.width()) + "×" +
                std::to_string(area.height()) + " à l’échelle " +
                QString::number(screen->devicePixelRatio()).toStdString();
    }
    return text.empty() ? "aucun" : text;
}

std::string toolkit() {
    return std::string("Qt ") + qVersion() + " (" + QGuiApplication::platformName().toStdString() +
           ")";
}

}  // namespace

// Call it once: a second call would store to_journal as its own predecessor, and the next message
// would recurse without end.
void journal_toolkit_messages() {
    toolkit_handler = qInstallMessageHandler(to_journal);
}

// Needs the QGuiApplication to exist, since the screens and the platform name come from it.
void journal_start(const Environment& environment, bool background) {
    journal::info("démarrage", "Korvalt Sync {} ({}) · {} · {}{}", build::VERSION, build::BUILD,
                  platform::system_description(), platform::architecture(),
                  platform::elevated() ? " · droits d’administrateur" : "");
    journal::info("démarrage", "{} · langue {} · écrans : {}", toolkit(),
                  QLocale::system().name().toStdString(), screens());
    journal::info(
        "démarrage", "données dans {} · {} · {}", path_text(environment.data_dir),
        environment.packaged ? "programme installé" : "hors installation",
        background ? "démarré à l’ouverture de session (--background)" : "démarré par le joueur");
}

// Takes a snapshot: screens and language are read now, and App::open_report keeps the result for
// its dialog, so a screen plugged in later does not appear there.
ReportFacts report_facts(const Environment& environment, const std::filesystem::path& wow,
                         const std::optional<std::filesystem::path>& save) {
    ReportFacts facts;
    facts.server = environment.server;
    facts.data_dir = environment.data_dir;
    facts.wow = wow;
    facts.save = save;
    facts.packaged = environment.packaged;
    facts.extra = {
        "Interface : " + toolkit() + " · langue " + QLocale::system().name().toStdString(),
        "Écrans : " + screens()};
    return facts;
}

}  // namespace korvalt::desktop
