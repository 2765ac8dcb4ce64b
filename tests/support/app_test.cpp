/*
 * Builds and tears down the surroundings of a window test: start_session() comes first because
 * every path hangs off temp_, and start_case() must precede open(), which hands the
 * single-instance guard to the App.
 */
#include "tests/support/app_test.hpp"

#include <QTest>

namespace korvalt::test {

namespace fs = std::filesystem;

void AppTest::start_session() {
    temp_ = std::make_unique<TempDir>();
    use_private_session(*temp_ / "session");
}

void AppTest::start_case(std::optional<service::ServiceOptions> service) {
    for (const fs::path& dir : {data(), games(), default_game()}) fs::remove_all(dir);
    // Without options service_ stays null, and origin() falls back to its fixed address.
    if (service) service_ = std::make_unique<service::ReferenceService>(*service);
    instance_ = std::make_unique<platform::Instance>(false);
    QVERIFY(instance_->primary());
    dialogs_ = std::make_shared<ScriptedDialogs>();
    browser_ = std::make_shared<RecordingBrowser>();
}

void AppTest::end_case() {
    // The App goes first, as it was built on the guard and talks to the service.
    close_app();
    instance_.reset();
    service_.reset();
}

fs::path AppTest::default_game() const {
    return *temp_ / "session/programs/World of Warcraft/_forever_";
}

std::string AppTest::origin() const {
    return service_ ? service_->origin() : "http://127.0.0.1:9";
}

desktop::Environment AppTest::environment(bool packaged) const {
    return test_environment(origin(), data(), dialogs_, browser_, packaged);
}

desktop::App& AppTest::open(desktop::Environment env, bool background) {
    root_ = new QWidget;
    root_->setObjectName("korvalt-main");
    app_ = std::make_unique<desktop::App>(root_, *instance_, background, std::move(env));
    if (!background && !app_->has_quit()) {
        root_->show();
        root_->activateWindow();
        if (!QTest::qWaitForWindowActive(root_)) qWarning("main window not active");
    }
    return *app_;
}

bool AppTest::wait_idle() {
    return QTest::qWaitFor([this] { return app_ && !app_->syncing(); }, DEADLINE_MS);
}

void AppTest::close_app() {
    // A running worker is asked to stop and waited for before the App is destroyed.
    if (app_ && root_ && !app_->has_quit() && app_->syncing()) {
        app_->sync_control().controller().stop();
        if (!wait_idle()) qWarning("the sync worker did not end");
    }
    app_.reset();
    // The QPointer clears itself on deletion, so a second close_app() deletes null, which does
    // nothing.
    delete root_.data();
}

}  // namespace korvalt::test
