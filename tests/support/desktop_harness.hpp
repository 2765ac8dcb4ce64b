// What the desktop program's tests share: dialogs answered by script and recorded,
// a recording browser opener, the controller's environment for a test and a user
// session of the test's own. Nothing here ever shows a modal box or opens a real
// browser.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "windows_app/qt/dialogs.hpp"
#include "windows_app/qt/environment.hpp"

namespace korvalt::test {

// Every box is recorded; questions take the next scripted answer (no when the script
// is exhausted), directory choosers the next scripted folder (cancel when exhausted).
class ScriptedDialogs : public desktop::Dialogs {
  public:
    struct Shown {
        QWidget* owner;
        QString title, text;
    };
    struct Asked {
        QString title, start;
    };
    std::vector<Shown> shown;      // information boxes
    std::vector<Shown> questions;  // yes/no questions
    std::vector<Asked> asked;      // directory choosers
    std::deque<bool> yes_no;
    std::deque<std::optional<QString>> folders;
    // Runs while a question is open, before it is answered, as the timers of a real
    // box's event loop would (for example, waiting until a check has ended).
    std::function<void()> while_asking;
    // Information boxes as the program shows them: real, modal message boxes with their
    // own event loop, closed after `close_real_after_ms` at the latest.
    bool real_information = false;
    int close_real_after_ms = 15000;

    void information(QWidget* owner, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<QString> choose_directory(QWidget* owner, const QString& title,
                                            const QString& start) override;
};

// The default browser: records every address it is asked to open, on whichever
// thread, and answers with `on_open` (opened, when none is set).
class RecordingBrowser {
  public:
    std::function<bool(const std::string&)> on_open;

    bool open(const std::string& url);
    std::vector<std::string> seen();

  private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

// The controller's environment for a test: `origin` for both sites, the data
// directory, the project's images, the scripted dialogs and the recording browser,
// which also records each folder opened for the player as "dossier:<path>".
desktop::Environment test_environment(const std::string& origin,
                                      const std::filesystem::path& data_dir,
                                      std::shared_ptr<ScriptedDialogs> dialogs,
                                      std::shared_ptr<RecordingBrowser> browser,
                                      bool packaged = false);

// A path as the window writes it.
QString shown_path(const std::filesystem::path& path);
// The status line of a sync cycle that uploaded the save: "HH:MM:SS · Sauvegarde
// confirmée par le serveur."
const QRegularExpression& confirmed_status();

// A user session of the test's own under `session`: the runtime folder (owner-only,
// the single-instance scope), HOME, XDG_CONFIG_HOME and the program folder where the
// game is looked for first, and a session bus address where no bus listens (the
// developer's desktop never gets a test's notices; a test that wants a notification
// service starts a bus of its own, notification_stand_in.hpp).
void use_private_session(const std::filesystem::path& session);

}  // namespace korvalt::test
