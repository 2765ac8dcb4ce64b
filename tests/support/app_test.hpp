// The base of the desktop program's Qt tests that open the main window: each case gets
// a fresh data folder, the reference service on loopback (unless the test runs without
// one), a single-instance guard of its own, scripted dialogs and a recording browser,
// and open() builds the main window and its controller as KorvaltSync does. The test
// class calls the three steps from its own initTestCase(), init() and cleanup().
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/instance.hpp"
#include "service/reference_service.hpp"
#include "tests/support/desktop_harness.hpp"
#include "tests/support/temp_dir.hpp"
#include "windows_app/qt/app.hpp"

namespace korvalt::test {

class AppTest : public QObject {
  protected:
    // A failure deadline only; a pass takes far less.
    static constexpr int DEADLINE_MS = 20000;

    // initTestCase(): a temporary folder and a user session of the test's own in it.
    void start_session();
    // init(): a fresh data folder and games folder, the reference service with
    // `service` (none when absent), the guard, the dialogs and the browser.
    void start_case(std::optional<service::ServiceOptions> service = service::ServiceOptions{});
    // cleanup(): ends a running sync worker, then forgets the window, the guard and the
    // service.
    void end_case();

    std::filesystem::path data() const { return *temp_ / "data"; }
    std::filesystem::path games() const { return *temp_ / "games"; }
    // Where the program looks for the game first in the test's session.
    std::filesystem::path default_game() const;
    // The service's origin; without a service, an origin where nothing is asked.
    std::string origin() const;
    // The controller's environment: origin() for both sites, data(), the project's
    // images, the scripted dialogs and the recording browser.
    desktop::Environment environment(bool packaged = false) const;

    // Builds the main window and its controller, then shows the window and makes it
    // active, unless `background` or unless the program quit at once.
    desktop::App& open(desktop::Environment env, bool background = false);
    desktop::App& open(bool background = false, bool packaged = false) {
        return open(environment(packaged), background);
    }
    const desktop::MainWindow& w() const { return app_->window(); }
    // Waits until no sync worker runs.
    bool wait_idle();
    // Ends a running sync worker and forgets the window.
    void close_app();

    std::unique_ptr<TempDir> temp_;
    std::unique_ptr<service::ReferenceService> service_;
    std::unique_ptr<platform::Instance> instance_;
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::shared_ptr<RecordingBrowser> browser_;
    QPointer<QWidget> root_;
    std::unique_ptr<desktop::App> app_;
};

}  // namespace korvalt::test
