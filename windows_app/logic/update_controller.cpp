#include "windows_app/logic/update_controller.hpp"

#include <utility>

#include "platform/errors.hpp"

namespace korvalt::desktop {
namespace {

std::string version_of(const Json& release) {
    return release.at("version").get<std::string>();
}

}  // namespace

std::string update_line_text(UpdateLine line, std::string_view detail) {
    const std::string value(detail);
    switch (line) {
        case UpdateLine::version:
            return "Version " + value;
        case UpdateLine::last_result:
            return value;
        case UpdateLine::searching:
            return "Recherche d’une mise à jour…";
        case UpdateLine::unavailable:
            return "Vérification indisponible. Réessayez avec le bouton de mise à jour.";
        case UpdateLine::up_to_date:
            return "Korvalt Sync " + value + " est à jour.";
        case UpdateLine::available:
            return "Version " + value + " disponible.";
        case UpdateLine::downloading:
            return "Téléchargement et vérification de la mise à jour…";
        case UpdateLine::ready:
            return "Mise à jour prête. Arrêt de la synchronisation…";
        case UpdateLine::interrupted:
            return "Mise à jour interrompue. " + value;
        case UpdateLine::withdrawn:
            return "La version " + value +
                   " n’est plus proposée : rien n’a été installé. Réessayez avec le bouton de "
                   "mise à jour.";
        case UpdateLine::changed:
            return "La version proposée a changé pendant la question : rien n’a été installé. "
                   "Choisissez de nouveau « Mettre à jour vers " +
                   value + " ».";
        case UpdateLine::page_opened:
            return "Page de téléchargement ouverte dans le navigateur.";
        case UpdateLine::no_browser:
            return NO_BROWSER_TEXT;
    }
    return value;
}

std::string update_question(std::string_view version) {
    return "Installer la version " + std::string(version) +
           " ?\n\nKorvalt Sync va télécharger la mise à jour, suspendre la synchronisation et "
           "redémarrer. Votre compte Discord et vos réglages seront conservés.";
}

UpdateController::UpdateController(Io io, SyncController& sync, Installs installs,
                                   std::string version, std::string last_result)
    : io_(std::move(io)), sync_(sync), installs_(installs), version_(std::move(version)) {
    // The last update's result stays on screen until the first check replaces it.
    if (last_result.empty()) {
        say(UpdateLine::version, version_);
    } else {
        say(UpdateLine::last_result, std::move(last_result));
    }
}

bool UpdateController::busy() const {
    return phase_ == UpdatePhase::downloading || phase_ == UpdatePhase::staged ||
           phase_ == UpdatePhase::finishing;
}

UpdateRow UpdateController::row() const {
    const bool waiting = phase_ == UpdatePhase::checking || busy();
    return {update_line_text(line_, detail_),
            release_ ? "Mettre à jour vers " + version_of(*release_) : "Vérifier les mises à jour",
            !waiting, !busy()};
}

void UpdateController::say(UpdateLine line, std::string detail) {
    line_ = line;
    detail_ = std::move(detail);
}

void UpdateController::check_updates() {
    if (check_running_ || busy()) return;
    check_running_ = true;
    phase_ = UpdatePhase::checking;
    say(UpdateLine::searching);
    changed();
    io_.start_check();
}

void UpdateController::checked(const CheckOutcome& outcome) {
    check_running_ = false;
    // A check that began before the user's yes leaves the update under way alone.
    if (busy()) return;
    release_ = outcome.failed ? std::nullopt : outcome.release;
    if (outcome.failed) {
        phase_ = UpdatePhase::idle;
        say(UpdateLine::unavailable);
    } else if (release_) {
        phase_ = UpdatePhase::offered;
        say(UpdateLine::available, version_of(*release_));
    } else {
        phase_ = UpdatePhase::idle;
        say(UpdateLine::up_to_date, version_);
    }
    changed();
    if (release_ && found_) found_(version_of(*release_));
}

void UpdateController::update_action() {
    if (busy()) return;
    if (!release_) {
        check_updates();
        return;
    }
    if (installs_ == Installs::nothing) {
        // Outside the packaged program nothing is ever downloaded: the public site
        // says how to update. Whether the browser opened is not reported.
        io_.open_guide();
        return;
    }
    if (installs_ == Installs::by_page) {
        // The system's package manager installs the program: the player downloads the
        // release from its page, and the update line says where that happened.
        io_.open_download_page(*release_);
        return;
    }
    // The question keeps the program's timers running: a check may end, or the program
    // quit, before the answer. The release downloaded is the one the user was asked
    // about, and only while it is still the one on offer.
    const Json asked = *release_;
    if (!io_.alive() || !io_.ask(QUESTION_TITLE, update_question(version_of(asked)))) return;
    if (!io_.alive()) return;  // the program has quit meanwhile
    // A check that ended while the question was open may have taken the offer back or
    // changed it: the yes then starts nothing, and the line says why.
    if (busy()) return;
    if (!release_) {
        say(UpdateLine::withdrawn, version_of(asked));
        changed();
        return;
    }
    if (*release_ != asked) {
        say(UpdateLine::changed, version_of(*release_));
        changed();
        return;
    }

    phase_ = UpdatePhase::downloading;
    say(UpdateLine::downloading);
    sync_.hold(true);
    changed();
    io_.start_download(asked);
}

bool UpdateController::ready(const std::filesystem::path& staging) {
    pending_ = staging;
    phase_ = UpdatePhase::staged;
    say(UpdateLine::ready);
    changed();
    sync_.stop();
    // A running sync worker ends at its next pause; its "done" finishes the update. One
    // that never ends (stuck in the browser's hand-over, say) must not keep the update,
    // and Quitter with it, waiting forever: the hand-over then happens without it.
    if (sync_.syncing()) {
        io_.arm_handover();
        return false;
    }
    return finish();
}

bool UpdateController::worker_ending() {
    if (!pending_) return false;
    return finish();
}

void UpdateController::handover_due() {
    if (pending_) finish();
}

bool UpdateController::finish() {
    // Once only, whichever comes first: the worker's "done" or the hand-over's deadline.
    const std::filesystem::path staging = *std::exchange(pending_, std::nullopt);
    phase_ = UpdatePhase::finishing;
    try {
        io_.launch(staging);
    } catch (const OsError& error) {
        // Handled on the pump's next pass; the program keeps running meanwhile.
        io_.report_error(error.what());
        return true;
    }
    io_.quit();
    return true;
}

void UpdateController::failed(const std::string& error) {
    pending_.reset();
    // The release on offer stays, and the button asks again and downloads afresh.
    phase_ = release_ ? UpdatePhase::offered : UpdatePhase::idle;
    say(UpdateLine::interrupted, error);
    sync_.hold(false);
    changed();
}

void UpdateController::page_opened(bool opened) {
    say(opened ? UpdateLine::page_opened : UpdateLine::no_browser);
    changed();
}

}  // namespace korvalt::desktop
