/*
 * Stands in for the parts of the desktop program that would need a person or touch the real
 * session. Dialogs and the browser record each call and answer from what the test has set, and
 * test_environment() wires both into the environment that the program's controller receives.
 * use_private_session() works on the whole process instead, through environment variables, so it
 * has to run before the code that reads them.
 */
#include "tests/support/desktop_harness.hpp"

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "platform/errors.hpp"
#include "sync/paths.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::test {

void ScriptedDialogs::information(QWidget* owner, const QString& title, const QString& text) {
    shown.push_back({owner, title, text});
    if (!real_information) return;
    // A box that nothing else closes must not hold the test forever.
    QTimer deadline;
    // The timer fires inside the box's own event loop, the only one running while information()
    // blocks. If the box closes earlier, the timer is destroyed on return and closes nothing else.
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
    });
    deadline.start(close_real_after_ms);
    desktop::ToolkitDialogs().information(owner, title, text);
}

bool ScriptedDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
    questions.push_back({owner, title, text});
    // Runs after the question is on record and before the script is read, so the callback can look
    // at the question and still push the answer to it.
    if (while_asking) while_asking();
    if (yes_no.empty()) return false;
    const bool answer = yes_no.front();
    yes_no.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::choose_directory(QWidget*, const QString& title,
                                                         const QString& start) {
    asked.push_back({title, start});
    // An empty entry in the script cancels just that chooser, while later entries still serve the
    // next ones.
    if (folders.empty()) return std::nullopt;
    auto answer = folders.front();
    folders.pop_front();
    return answer;
}

bool RecordingBrowser::open(const std::string& url) {
    std::function<bool(const std::string&)> answer;
    {
        // The callback is copied under the lock but called after its release, so it may itself
        // call seen() or open() without a deadlock.
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        answer = on_open;
    }
    return answer ? answer(url) : true;
}

std::vector<std::string> RecordingBrowser::seen() {
    std::lock_guard lock(mutex_);
    return opened_;
}

desktop::Environment test_environment(const std::string& origin,
                                      const std::filesystem::path& data_dir,
                                      std::shared_ptr<ScriptedDialogs> dialogs,
                                      std::shared_ptr<RecordingBrowser> browser, bool packaged) {
    desktop::Environment env;
    env.server = origin;
    env.update_server = origin;
    env.packaged = packaged;
    env.data_dir = data_dir;
    env.assets = built::ASSETS_DIR;
    env.dialogs = std::move(dialogs);
    // Folders opened for the player are recorded by the browser too, as "dossier:<path>".
    env.open_folder = [browser](const std::filesystem::path& folder) {
        return browser->open("dossier:" + path_text(folder));
    };
    // This capture moves the pointer, so it must come after open_folder has taken its copy: the
    // other way round, open_folder would hold a null browser.
    env.open_browser = [browser = std::move(browser)](const std::string& url) {
        return browser->open(url);
    };
    // No release check unless a test asks for one, and never a real hand-over.
    env.intervals.first_update_check = std::chrono::hours(1);
    // Throws instead of starting anything, so a test that reaches the hand-over sees the program's
    // handling of a failed launch.
    env.launch_update = [](const std::filesystem::path&) {
        throw OsError("Aucun programme n’est lancé pendant les tests.");
    };
    return env;
}

QString shown_path(const std::filesystem::path& path) {
    return QString::fromStdString(path_text(path));
}

const QRegularExpression& confirmed_status() {
    // Built once and shared, so the returned reference stays valid. The anchors demand the whole
    // line: "09:05:30 · …" fits, "9:05:30 · …" or text after the final full stop does not.
    static const QRegularExpression pattern(
        "^\\d\\d:\\d\\d:\\d\\d · Sauvegarde confirmée par le serveur\\.$");
    return pattern;
}

void use_private_session(const std::filesystem::path& session) {
    namespace fs = std::filesystem;
    // Only the runtime folder is created. The home, config and program folders are just named, so
    // a test that needs something in them makes them itself.
    fs::create_directories(session / "run");
    // Replaces the mode that the umask left, so that no group or other permission remains on the
    // runtime folder.
    fs::permissions(session / "run", fs::perms::owner_all, fs::perm_options::replace);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((session / "run").string()));
    qputenv("HOME", QByteArray::fromStdString((session / "home").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((session / "config").string()));
    qputenv("ProgramFiles(x86)", QByteArray::fromStdString((session / "programs").string()));
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            QByteArray::fromStdString("unix:path=" + (session / "run/bus").string()));
}

}  // namespace korvalt::test
