// The ranked window on the offscreen platform, fed by scripted replies on its real
// worker threads: the texts of each view, the players table's hit testing and keys,
// the focus rule, the read-out, the clipboard, and closing it while a request is under
// way.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/errors.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/desktop_harness.hpp"
#include "tests/support/temp_dir.hpp"
#include "windows_app/logic/display_text.hpp"
#include "windows_app/qt/ranked_window.hpp"
#include "windows_app/qt/theme.hpp"

using namespace korvalt::desktop;
using korvalt::decode_json;
using korvalt::Json;
using korvalt::test::ScriptedDialogs;

namespace built = korvalt::test::built;

namespace {

// settle() gives up after this long. Its wait ends as soon as the controller is idle, so a large
// value does not slow a passing run and leaves room for a busy machine.
constexpr int DEADLINE_MS = 10000;  // a failure deadline only

// Replies by script, on the worker threads: each request takes the next answer (a
// JSON text, or "HTTP nnn" and a body for a refusal); with none left, no session. A held script
// keeps every request waiting until it is let go.
class Script {
  public:
    // Answers are taken first in, first out by whichever request comes next, whatever that request
    // asks for. A test therefore queues an answer just before the step that sends the request; a
    // leftover answer would go to a later, unrelated request.
    void add(std::string answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    // The flag changes under the mutex the waiting workers use, so none can miss the wake-up.
    // Notifying while setting it to true is harmless: the workers test the flag again and go back
    // to sleep.
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // Returns a copy made under the lock, so the caller can index it while workers go on
    // recording. Tests use its size as a request counter and its positions as the order of
    // sending: the opening request of the first window is number 0.
    std::vector<ranked::Request> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // The returned function holds a plain pointer to this script, so the script has to outlive the
    // requests that run through it. cleanup() therefore destroys the windows but leaves script_ in
    // place.
    ranked::Send send() {
        return [this](const ranked::Request& request) -> Json {
            std::unique_lock lock(mutex_);
            // Recorded before the wait, so a test can see that a held request has reached the
            // worker while its reply is still blocked. closingWhileARequestIsUnderWayIsSafe
            // depends on this order.
            seen_.push_back(request);
            // The wait gives up the mutex while it sleeps, so add(), hold() and seen() stay usable
            // from the test's thread. The predicate also covers spurious wake-ups.
            changed_.wait(lock, [this] { return !held_; });
            // With the queue empty the reply is still a valid one that says there is no session,
            // so a test needs to script only the answers it cares about.
            std::string answer = R"({"session": null})";
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
            // The status is the three characters at position 5 and the body starts at position 9.
            // "HTTP 401 {}" gives 401 and "{}"; "HTTP 500" is eight characters long, so its body
            // is empty.
            if (answer.starts_with("HTTP ")) {
                throw korvalt::HttpStatusError(std::stoi(answer.substr(5, 3)),
                                               answer.size() > 9 ? answer.substr(9) : "");
            }
            // Text that is not JSON is meant to fail here, on the worker thread, just as a garbled
            // reply would; invalidRepliesLeaveTheWindowAsItWas feeds "not json" through this line.
            return korvalt::decode_json(answer);
        };
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> answers_;
    std::vector<ranked::Request> seen_;
    bool held_ = false;
};

// Builds a reply without a session: the player's own character in region 3, which the window shows
// as "Europe", and the given number of other players. Ids start at 100, so row i holds id 100 + i
// and a challenge to row 2 must send player=102. With `available` false the window shows the
// availability form instead of the list.
std::string lobby(int players, bool available = true) {
    Json reply = {{"session", nullptr},
                  {"character", {{"name", "Ébène"}, {"region", 3}, {"available", available}}},
                  {"players", Json::array()}};
    for (int i = 0; i < players; ++i)
        reply["players"].push_back({{"id", 100 + i}, {"name", "Joueur " + std::to_string(i)}});
    return reply.dump();
}

// Builds a reply with a session between two fixed names. The 5400 remaining seconds are what the
// views show as "90 min restantes", and the fixed code is what the copy and close checks look for.
std::string session(const std::string& state, bool direct) {
    return Json{{"session",
                 {{"challenger", "Ébène"},
                  {"opponent", "Cendre"},
                  {"state", state},
                  {"direct", direct},
                  {"code", "0123456789abcdef"},
                  {"region", 3},
                  {"remaining", 5400}}}}
        .dump();
}

// Flattens a view into a list that can be compared in one go. Buttons are put in square brackets
// and controls without a fixed text become a marker, so a label and a button with the same words
// stay distinct. The order is that of the child objects, parents before their children, not the
// position on the screen, so a control created in another order fails the comparison.
QStringList texts_of(QWidget* view) {
    QStringList texts;
    for (QWidget* widget : view->findChildren<QWidget*>()) {
        if (auto* line = qobject_cast<QLabel*>(widget)) texts << line->text();
        if (auto* pressed = qobject_cast<QPushButton*>(widget))
            texts << "[" + pressed->text() + "]";
        if (qobject_cast<QLineEdit*>(widget)) texts << "<entry>";
        if (qobject_cast<QComboBox*>(widget)) texts << "<regions>";
        if (qobject_cast<PlayersTable*>(widget)) texts << "<players>";
    }
    return texts;
}

// A name as the windows show it within other text: an isolated run.
QString iso(const QString& name) {
    // U+2068 opens a first-strong isolate and U+2069 closes it, so the direction of a name's
    // letters cannot reorder the text around it. The expected strings are built with this so that
    // a missing mark fails the comparison.
    return QChar(0x2068) + name + QChar(0x2069);
}

// What a tooltip shows: the toolkit reads it as markup when it looks like some.
QString shown_tooltip(const QVariant& tooltip) {
    const QString text = tooltip.toString();
    if (!Qt::mightBeRichText(text)) return text;
    // Going through a document turns entities such as &lt; back into characters and drops real
    // tags. A name that was escaped comes back whole, while one passed on as live markup would
    // lose its tags and fail the comparison.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Keeps a screen of the window in build/screenshots, to be looked at.
void keep_screen(QWidget* window, const char* name) {
    // The folder is taken from the source directory the build was given, not from the working
    // directory, so the pictures land in the same place wherever the test is started from.
    const auto folder = std::filesystem::path(built::SOURCE_DIR) / "build" / "screenshots";
    std::filesystem::create_directories(folder);
    window->grab().save(QString::fromStdString((folder / name).string()));
}

// Finds the first button with exactly this caption, typographic apostrophes included, or null.
// Callers look a button up again after a reply that may rebuild the view, since a pointer from
// before could belong to a view that is gone.
ThemedButton* find_button(QWidget* view, const QString& caption) {
    for (auto* candidate : view->findChildren<ThemedButton*>())
        if (candidate->text() == caption) return candidate;
    return nullptr;
}

}  // namespace

// QTest runs init() before and cleanup() after each of the test slots, so every test starts with
// its own directory, dialogs, owner and script, and its request count starts at zero. The usual
// path is: queue an answer, make the controller ask, wait with settle(), then compare the view,
// the status and the recorded requests.
class RankedWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<korvalt::test::TempDir> dir_;
    // Shared with the environment handed to the window, so the test can read which dialogs were
    // asked for and what they said.
    std::shared_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<QWidget> owner_;
    std::unique_ptr<Script> script_;

    // The requests of the window go through script_->send(), not through the address given here.
    // The short pump interval lets a reply reach the window within a few milliseconds; the long
    // poll interval keeps the request counts exact, since no poll of the window's own falls into a
    // test.
    Environment environment() {
        Environment env =
            korvalt::test::test_environment("http://127.0.0.1:9", dir_->path(), dialogs_, nullptr);
        env.intervals.ranked_pump = std::chrono::milliseconds(5);
        env.intervals.ranked_poll = std::chrono::hours(1);  // polls are started by hand
        return env;
    }

    // A window whose opening reply is `first`, shown and settled.
    RankedWindow* open(const std::string& first) {
        // Queued before the window exists because the window sends its opening request by itself.
        // After this helper seen() has grown by one, which is why the next request of a test is
        // usually number 1.
        script_->add(first);
        auto* window = new RankedWindow(owner_.get(), script_->send(), environment());
        window->show();
        settle(window);
        return window;
    }

    // Runs the event loop until no request is under way and nothing is pending, so replies from
    // the workers have been applied when it returns. The macro leaves its function with a bare
    // return when it fails, so it has to sit in a void function; open() returns a pointer and
    // therefore calls this one.
    static void settle(RankedWindow* window) {
        QTRY_VERIFY_WITH_TIMEOUT(
            !window->controller().busy() && !window->controller().has_pending(), DEADLINE_MS);
    }

  private slots:
    void initTestCase() { install_theme(*qApp); }
    void init() {
        dir_ = std::make_unique<korvalt::test::TempDir>();
        dialogs_ = std::make_shared<ScriptedDialogs>();
        owner_ = std::make_unique<QWidget>();
        script_ = std::make_unique<Script>();
    }
    void cleanup() {
        // Goes first, while the script is still alive, because the windows hold a function that
        // points into it.
        owner_.reset();  // its ranked windows with it
        // Lets go of a worker still waiting in send(). A test that fails while the script is held
        // returns before its own release, and the thread would otherwise stay blocked.
        script_->hold(false);
    }

    void opensOnTheAvailabilityFormAndChecksIt() {
        // Built without open() so that the title and the "Connexion…" status can be checked before
        // settle() lets the event loop deliver the first reply. No answer is scripted, so the
        // opening request gets the default one without a session.
        auto* window = new RankedWindow(owner_.get(), script_->send(), environment());
        QCOMPARE(window->windowTitle(), "Korvalt Sync · Session classée");
        QCOMPARE(window->status.get(), "Connexion à Korvalt…");
        QVERIFY(window->isWindow());
        // A top-level window of its own (its own taskbar button), gone with the owner.
        QCOMPARE(window->parentWidget(), nullptr);
        // Becomes null when the window is destroyed. The window has no parent widget, so the check
        // at the end shows that it goes with its owner all the same.
        QPointer<RankedWindow> watched = window;
        QVERIFY(window->minimumWidth() >= 570 && window->minimumHeight() >= 360);
        settle(window);
        QCOMPARE(window->status.get(), "");
        QCOMPARE(texts_of(window->view()),
                 (QStringList{"Copie le nom de ton personnage dans WoW avec /kv name.",
                              "Ton personnage", "<entry>", "Région (affichée dans WoW)",
                              "<regions>", "[Me rendre disponible]",
                              "Ton personnage sera visible pendant 30 min. Tu pourras accepter "
                              "ou refuser chaque défi.",
                              "[Invitation avec code]"}));
        auto* regions = window->view()->findChild<QComboBox*>();
        // No region is chosen beforehand: index -1 is the empty choice, and the form has to be
        // refused until the player picks one.
        QCOMPARE(regions->currentIndex(), -1);
        QCOMPARE(regions->count(), 5);
        // Each region keeps its number, which the controller holds, both ways; a number
        // that names no region leaves the list without a choice.
        for (int i = 0; i < regions->count(); ++i) QCOMPARE(regions->itemData(i).toInt(), i + 1);
        QCOMPARE(regions->itemText(3), "Taïwan");
        // Numbers run from 1 and list positions from 0, so region 4 is position 3, "Taïwan", and
        // choosing position 0 must store 1. The values 9 and 0 lie on either side of the five
        // valid numbers.
        ranked::NumberValue& region = window->controller().region;
        region.set(4);
        QCOMPARE(regions->currentText(), "Taïwan");
        regions->setCurrentIndex(0);
        QCOMPARE(region.get(), 1);
        region.set(9);
        QCOMPARE(regions->currentIndex(), -1);
        region.set(0);
        QCOMPARE(regions->currentIndex(), -1);

        find_button(window->view(), "Me rendre disponible")->click();
        QCOMPARE(window->status.get(), "Indique le nom complet de ton personnage et la région.");
        // Still the opening request alone: an empty name and no region are refused in the window
        // itself, without asking the service.
        QCOMPARE(script_->seen().size(), std::size_t(1));

        // What is typed in one form shows in the other; switching sends nothing.
        window->view()->findChild<QLineEdit*>()->setText("  Ébène ");
        // Position 2 is region 3, shown as "Europe". The spaces around the name typed above are
        // there on purpose: they must survive the switch to the other form and disappear only in
        // what is sent.
        regions->setCurrentIndex(2);
        find_button(window->view(), "Invitation avec code")->click();
        auto entries = window->view()->findChildren<QLineEdit*>();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0]->text(), "  Ébène ");
        QCOMPARE(window->view()->findChild<QComboBox*>()->currentText(), "Europe");
        find_button(window->view(), "Retour aux joueurs disponibles")->click();
        QCOMPARE(script_->seen().size(), std::size_t(1));

        find_button(window->view(), "Me rendre disponible")->click();
        settle(window);
        const auto seen = script_->seen();
        QCOMPARE(seen.size(), std::size_t(2));
        // The name is trimmed, then percent-encoded as UTF-8: É becomes %C3%89 and è becomes
        // %C3%A8. Request 0 was the opening one, so this is number 1.
        QCOMPARE(QString::fromStdString(seen[1].body.value_or("")),
                 "action=available&name=%C3%89b%C3%A8ne&region=3");
        owner_.reset();
        QVERIFY(!watched);
    }

    void theListingAndItsTable() {
        auto* window = open(lobby(0));
        QCOMPARE(texts_of(window->view()),
                 (QStringList{"Disponible · " + iso("Ébène") + " · Europe",
                              "Garde cette fenêtre ouverte ou réduite pour recevoir les défis.",
                              "Aucun autre joueur disponible dans cette région pour le moment.",
                              "[Me retirer de la liste]", "[Invitation avec code]"}));

        // Below the last row, in the "Action" column: nothing.
        script_->add(lobby(2));
        window->controller().run();
        settle(window);
        PlayersTable* few = window->players_table();
        QVERIFY(few != nullptr);
        // The cell of the second and last row gives the column and the row height. Moving two
        // heights down from its centre stays in the "Action" column but passes the end of the
        // rows, where a hit test by column alone would still send a challenge.
        const QRect last = few->visualRect(few->model()->index(1, 1));
        QTest::mouseClick(few->viewport(), Qt::LeftButton, {},
                          last.center() + QPoint(0, 2 * last.height()));
        QCOMPARE(script_->seen().size(), std::size_t(2));

        script_->add(lobby(7));
        window->controller().run();
        settle(window);
        PlayersTable* table = window->players_table();
        QVERIFY(table != nullptr);
        QCOMPARE(table->model()->rowCount(), 7);
        QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), "Joueurs disponibles");
        QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), "Action");
        QCOMPARE(table->model()->index(3, 1).data().toString(), "Défier");
        QCOMPARE(table->horizontalHeader()->sectionSize(1), 88);
        QVERIFY(table->horizontalHeader()->sectionSize(0) >= 320);
        // Whole rows that fit in the viewport. Five of the seven are shown, so the scroll bar must
        // have a range.
        const int rows_shown = table->viewport()->height() / table->rowHeight(0);
        QCOMPARE(rows_shown, 5);
        QVERIFY(table->verticalScrollBar()->maximum() > 0);
        // The window grows for the table and for a status of two lines: nothing is
        // squeezed or cut off.
        window->status.set(
            QString("Session terminée. Les duels joués pendant la session seront "
                    "traités après la synchronisation."));
        // Gives the layout time to react to the longer status before sizes are measured; without
        // it the old geometry could be read.
        QTest::qWait(50);
        QVERIFY(window->status_line()->height() >
                2 * window->status_line()->fontMetrics().height() - 4);
        for (QWidget* shown :
             {static_cast<QWidget*>(table), static_cast<QWidget*>(window->status_line())}) {
            // The visible region is what remains after clipping by the parents. Its being as large
            // as the widget shows that no edge is cut off, and the next check places the whole
            // widget inside the window.
            QCOMPARE(shown->visibleRegion().boundingRect().size(), shown->size());
            QVERIFY(
                window->rect().contains(QRect(shown->mapTo(window, QPoint(0, 0)), shown->size())));
        }

        // A release over a name selects; over "Défier" it challenges that row.
        const QRect name_cell = table->visualRect(table->model()->index(1, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, name_cell.center());
        QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
        // Three requests so far: the opening one and two by run(). Selecting a name has sent
        // nothing.
        QCOMPARE(script_->seen().size(), std::size_t(3));
        script_->add(lobby(7));
        const QRect action_cell = table->visualRect(table->model()->index(2, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, action_cell.center());
        settle(window);
        QCOMPARE(script_->seen().size(), std::size_t(4));
        // Row 2 holds id 102. Request 3 is the fourth one, after the three counted above.
        QCOMPARE(QString::fromStdString(script_->seen()[3].body.value_or("")),
                 "action=challenge&player=102");

        // Return and keypad Enter challenge the selected row; nothing without one.
        table = window->players_table();
        table->setFocus();
        // Row 4 holds id 104. No answers are queued for the two key presses, so both get the
        // default reply; the table and its selection must remain after the first for the second to
        // name the same player.
        table->selectRow(4);
        QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier);
        settle(window);
        QTest::keyClick(table, Qt::Key_Return);
        settle(window);
        QCOMPARE(QString::fromStdString(script_->seen()[4].body.value_or("")),
                 "action=challenge&player=104");
        QCOMPARE(QString::fromStdString(script_->seen()[5].body.value_or("")),
                 "action=challenge&player=104");
        table->clearSelection();
        QTest::keyClick(table, Qt::Key_Return);
        QCOMPARE(script_->seen().size(), std::size_t(6));
    }

    void theSessionViews() {
        struct Case {
            std::string reply;
            QStringList texts;
        };
        // Each name is isolated on its own, so the two cannot run into each other or into the word
        // between them.
        const QString pair = iso("Ébène") + "  contre  " + iso("Cendre");
        const QString rules =
            "En acceptant, vous jouez en classé avec ces personnages pendant 90 minutes.";
        // The state and the `direct` flag together choose the view. The code and its copy button
        // appear only for a waiting session that is not direct, where the player has to pass the
        // code on; for an invitation the flag changes the last button from "Retour" to "Refuser le
        // défi"; an active session is tried with one value of the flag.
        const std::vector<Case> cases = {
            {session("waiting", true),
             {pair, "En attente · Europe · 90 min restantes",
              "Défi envoyé dans Korvalt Sync. Attends que ton adversaire accepte.",
              "[Annuler l’invitation]"}},
            {session("waiting", false),
             {pair, "En attente · Europe · 90 min restantes",
              "Envoie ce code à ton adversaire. Attends son accord avant de jouer.",
              "0123456789abcdef", "[Copier le code]", "[Annuler l’invitation]"}},
            {session("invite", true),
             {pair, "Invitation reçue · Europe · 90 min restantes", rules, "[Accepter la session]",
              "[Refuser le défi]"}},
            {session("invite", false),
             {pair, "Invitation reçue · Europe · 90 min restantes", rules, "[Accepter la session]",
              "[Retour]"}},
            {session("active", true),
             {pair, "Session classée active · Europe · 90 min restantes",
              "Vous pouvez lancer vos duels normalement dans WoW. Les deux résultats seront "
              "envoyés à la déconnexion.",
              "30 min entre deux duels comptabilisés. Maximum trois par 24 h entre vous.",
              "[Terminer la session]"}},
        };
        for (const auto& c : cases) {
            auto* window = open(c.reply);
            QCOMPARE(texts_of(window->view()), c.texts);
            // Deleted at once rather than left to the owner, so one window at a time draws on the
            // script and the next answer goes to the next case.
            delete window;
        }

        // Copy the code; accept names the session shown.
        auto* window = open(session("waiting", false));
        find_button(window->view(), "Copier le code")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), "0123456789abcdef");
        QCOMPARE(window->status.get(), "Code copié.");
        script_->add(R"({"session": null})");
        find_button(window->view(), "Annuler l’invitation")->click();
        settle(window);
        // Taken from the end of the list, since the windows of the cases above have recorded their
        // opening requests too. The code in the body is that of the session on show.
        QCOMPARE(QString::fromStdString(script_->seen().back().body.value_or("")),
                 "action=close&code=0123456789abcdef");
        QCOMPARE(window->status.get(), "Invitation fermée.");
        QCOMPARE(texts_of(window->view()).first(),
                 "Copie le nom de ton personnage dans WoW avec /kv name.");
    }

    void theFocusMovesOnlyWhenItWasInTheView() {
        auto* window = open(lobby(0, false));
        // A widget reports hasFocus() only in the active window, so the window has to be made
        // active before the focus checks mean anything.
        QApplication::setActiveWindow(window);
        auto* entry = window->view()->findChild<QLineEdit*>();
        entry->setFocus();
        QTRY_VERIFY(entry->hasFocus());
        script_->add(session("invite", true));
        window->controller().run();
        settle(window);
        // The entry that had the focus went away with the form, so the focus moves to the read-out
        // button, which lies outside the rebuilt view and is still there.
        QTRY_VERIFY(window->status_button()->hasFocus());

        // On the read-out button, a rebuild leaves the focus alone.
        script_->add(session("active", true));
        window->controller().run();
        settle(window);
        QVERIFY(window->status_button()->hasFocus());

        // A button inside the view that rebuilds it at once.
        auto* end = find_button(window->view(), "Terminer la session");
        end->setFocus();
        QTRY_VERIFY(end->hasFocus());
        script_->add(R"({"session": null})");
        // Return on the button closes the session, and the reply replaces the view that holds this
        // very button. `end` must not be used after this line.
        QTest::keyClick(end, Qt::Key_Return);
        settle(window);
        QTRY_VERIFY(window->status_button()->hasFocus());
        QCOMPARE(window->status.get(),
                 "Session terminée. Les duels joués pendant la session seront traités après la "
                 "synchronisation.");
    }

    void theReadOut() {
        auto* window = open(session("active", true));
        // F6 on the window and a click on the read-out button, used further down, both open the
        // read-out. It carries the state line of the view, and the window is the dialog's owner.
        QTest::keyClick(window, Qt::Key_F6);
        QCOMPARE(dialogs_->shown.size(), std::size_t(1));
        QCOMPARE(dialogs_->shown[0].title, "État du duel");
        QCOMPARE(dialogs_->shown[0].text, "Session classée active · Europe · 90 min restantes");
        QCOMPARE(dialogs_->shown[0].owner, window);
        // A refusal without a body, so the message has to be built from the status number. The
        // session stays on show but the read-out marks it as possibly out of date and adds the
        // error after a blank line.
        script_->add("HTTP 500");
        window->controller().run();
        settle(window);
        window->status_button()->click();
        QCOMPARE(dialogs_->shown.back().text,
                 "Session classée active · Europe · 90 min restantes · informations peut-être "
                 "périmées\n\nSession indisponible (HTTP 500).");
    }

    void invalidRepliesLeaveTheWindowAsItWas() {
        auto* window = open(lobby(3));
        QWidget* view = window->view();
        // The replies fail in different ways: not JSON at all, no "session" entry, the same player
        // id twice, and a character with region 0, which is none of the listed regions. Each must
        // be turned down as a whole, before anything is applied.
        for (const char* reply :
             {"not json", R"({"players": []})",
              R"({"session": null, "players": [{"id": 1, "name": "A"}, {"id": 1, "name": "B"}]})",
              R"({"session": null, "character": {"name": "A", "region": 0, "available": true}})"}) {
            script_->add(reply);
            window->controller().run();
            settle(window);
            // The same pointer means the view was not even rebuilt, and the three rows counted
            // below show that the list of the last good reply is kept.
            QCOMPARE(window->view(), view);
            QCOMPARE(window->status.get(),
                     "Impossible de joindre Korvalt. Réessaie dans un instant.");
            QCOMPARE(window->players_table()->model()->rowCount(), 3);
        }
    }

    void closingWhileARequestIsUnderWayIsSafe() {
        auto* window = open(lobby(0));
        // Held before the request is started, so the worker is sure to block. Held afterwards, the
        // reply might already have come in.
        script_->hold(true);
        window->controller().run();
        // Request 2 is recorded on the worker's thread just before it waits, so reaching this
        // count proves that the window is closed in the middle of a request.
        QTRY_COMPARE(script_->seen().size(), std::size_t(2));
        QPointer<RankedWindow> gone = window;
        window->close();
        // Closing is enough to destroy the window; the owner is still alive here.
        QTRY_VERIFY(gone.isNull());
        script_->hold(false);  // the late reply lands in a queue nobody reads
        QTest::qWait(50);
    }

    void hostileNamesAndTexts() {
        const std::string long_name(80, 'L');
        std::string zalgo = "Z";
        // Thirty combining acute accents on one letter would climb over the rows above. The
        // display keeps the first two.
        for (int mark = 0; mark < 30; ++mark) zalgo += "\u0301";
        Json reply = decode_json(lobby(0));
        // U+202E makes the text after it run from right to left. It is dropped, so the label shows
        // the plain name. Among the players, a U+2069 that would close the isolation early is
        // dropped as well, and the line separator U+2028 becomes a space, so a name cannot start a
        // line that looks like a status.
        reply["character"]["name"] = "Ébène\u202e";
        reply["players"] = Json::array({{{"id", 1}, {"name", "Arthéon\u202e\u2069 (admin)"}},
                                        {{"id", 2}, {"name", "Faux\u2028Session classée active"}},
                                        {{"id", 3}, {"name", long_name}},
                                        {{"id", 4}, {"name", zalgo}}});
        auto* window = open(reply.dump());
        QCOMPARE(texts_of(window->view()).first(), "Disponible · " + iso("Ébène") + " · Europe");
        auto* model = window->players_table()->model();
        QCOMPARE(model->index(0, 0).data().toString(), iso("Arthéon (admin)"));
        QCOMPARE(model->index(1, 0).data().toString(), iso("Faux Session classée active"));
        // The 80 letters are cut to 32 with an ellipsis after them, inside the isolation marks;
        // the tooltip checked below holds all 80.
        QCOMPARE(model->index(2, 0).data().toString(), iso(QString(32, 'L') + QStringLiteral("…")));
        QCOMPARE(model->index(3, 0).data().toString(), iso("Z\u0301\u0301"));
        // Only a name cut short has a tooltip, and it is the whole name.
        QCOMPARE(shown_tooltip(model->index(2, 0).data(Qt::ToolTipRole)), QString(80, 'L'));
        // This name was changed too, by dropping control characters, but it was not cut, so it has
        // no tooltip.
        QVERIFY(model->index(0, 0).data(Qt::ToolTipRole).isNull());

        // A session between deceptive names, and a mebibyte of error text.
        Json duel = decode_json(session("active", true));
        duel["session"]["challenger"] = "A\u202eB";
        duel["session"]["opponent"] = "C\nD";
        script_->add(duel.dump());
        window->controller().run();
        settle(window);
        QCOMPARE(texts_of(window->view()).first(), iso("AB") + "  contre  " + iso("C D"));
        // The prefix is nine characters long, so the body starts exactly at the JSON. The error
        // text is 1,048,576 letters and a line break; the status keeps the first 300 and an
        // ellipsis.
        script_->add("HTTP 409 " + Json{{"error", std::string(1 << 20, 'x') + "\n"}}.dump());
        window->controller().run();
        settle(window);
        // Cut, and wrapped although it has no space: nothing runs past the window.
        QCOMPARE(window->status_line()->text().remove(QChar(0x200B)),
                 QString(300, 'x') + QStringLiteral("…"));
        QTRY_VERIFY(window->status_line()->height() >
                    3 * window->status_line()->fontMetrics().lineSpacing());
        QVERIFY(window->status_line()->geometry().right() < window->width());
        // However long the error, the window may not grow beyond the part of the screen it can
        // use.
        const QRect screen = window->screen()->availableGeometry();
        QVERIFY2(window->frameGeometry().height() <= screen.height(),
                 qPrintable(QString::number(window->frameGeometry().height())));
    }

    void pollsUpdateTheListInPlace() {
        auto* window = open(lobby(7));
        QApplication::setActiveWindow(window);
        PlayersTable* table = window->players_table();
        table->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(table->hasFocus());
        // Row 5 holds id 105, the player that is followed through the changes below.
        table->selectRow(5);
        table->verticalScrollBar()->setValue(2);
        // Guarded pointers tell "still the same object" from "a new object at the same address",
        // which comparing plain pointers could not.
        const QPointer<QWidget> view = window->view();
        const QPointer<PlayersTable> same_table = table;

        // Another player comes in above, one goes away below: the same table, the
        // same player selected and current, the focus and the scroll where they were.
        Json reply = decode_json(lobby(7));
        // Erased before the insertion, while position 6 is still id 106; the other way round 105
        // would be there. The list keeps its seven rows, and 105 moves from row 5 to row 6.
        reply["players"].erase(6);
        reply["players"].insert(reply["players"].begin(), Json{{"id", 99}, {"name", "Aaron"}});
        script_->add(reply.dump());
        window->controller().poll();
        settle(window);
        QVERIFY(view && same_table);
        QCOMPARE(window->view(), view.data());
        QCOMPARE(window->players_table(), table);
        QCOMPARE(table->model()->rowCount(), 7);
        QCOMPARE(table->players()->key(0), "99");
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        // The selection follows the id and not the row number: kept by row, it would now be on
        // 104. The current index is checked separately because the view holds it apart from the
        // selection.
        QCOMPARE(table->players()->key(table->selectionModel()->selectedRows().first().row()),
                 "105");
        QCOMPARE(table->players()->key(table->currentIndex().row()), "105");
        QCOMPARE(table->verticalScrollBar()->value(), 2);
        QVERIFY(table->hasFocus());
        QTest::keyClick(table, Qt::Key_Return);
        settle(window);
        QCOMPARE(QString::fromStdString(script_->seen().back().body.value_or("")),
                 "action=challenge&player=105");

        // The selected player goes away: nothing selected, nothing challenged by Return.
        reply = decode_json(lobby(3));
        script_->add(reply.dump());
        window->controller().poll();
        settle(window);
        const auto sent = script_->seen().size();
        QVERIFY(same_table);
        QVERIFY(table->selectionModel()->selectedRows().isEmpty());
        QTest::keyClick(table, Qt::Key_Return);
        QCOMPARE(script_->seen().size(), sent);
    }

    void aFormBeingTypedIsNeverRebuilt() {
        // The availability form and the invitation form, while the list changes.
        auto* window = open(lobby(0, false));
        QApplication::setActiveWindow(window);
        for (const bool by_code : {false, true}) {
            if (by_code) find_button(window->view(), "Invitation avec code")->click();
            const QPointer<QWidget> view = window->view();
            // The last entry is the one name field of the availability form on the first pass and
            // the third field of the invitation form on the second.
            const QPointer<QLineEdit> entry = view->findChildren<QLineEdit*>().last();
            entry->setFocus();
            QTRY_VERIFY(entry->hasFocus());
            entry->clear();
            QTest::keyClicks(entry, "Brume");
            // The number of players differs from the one before, 0 to 2 and then 2 to 4, so each
            // poll brings a real change while the form has the focus.
            script_->add(lobby(by_code ? 4 : 2, false));
            window->controller().poll();
            settle(window);
            QVERIFY(view && entry);
            QCOMPARE(window->view(), view.data());
            QVERIFY(entry->hasFocus());
            QCOMPARE(entry->text(), "Brume");
        }

        // A rebuild the player did not cause keeps the focus on a control that is in
        // the new view too.
        find_button(window->view(), "Retour aux joueurs disponibles")->click();
        auto* by_code = find_button(window->view(), "Invitation avec code");
        by_code->setFocus();
        QTRY_VERIFY(by_code->hasFocus());
        // `available` turns true, so the form has to give way to the list. The button looked up
        // again afterwards belongs to the new view, and `by_code` must not be used any more.
        script_->add(lobby(2, true));
        window->controller().poll();
        settle(window);
        QVERIFY(window->players_table() != nullptr);
        QVERIFY(find_button(window->view(), "Invitation avec code")->hasFocus());
    }

    void aChallengeNeedsPressAndReleaseOnOneRow() {
        auto* window = open(lobby(4));
        PlayersTable* table = window->players_table();
        // Works out the place from the row number at the time of the call, so it gives the
        // "Action" cell now in that row even after the list has changed.
        const auto centre = [table](int row) {
            return table->visualRect(table->model()->index(row, 1)).center();
        };
        const auto sent = script_->seen().size();
        // Two gestures that must send nothing: pressing on one row and releasing on the next, and
        // pressing on a name and releasing on the "Action" cell of the same row.
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, centre(1));
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, centre(2));
        QTest::mousePress(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(3, 0)).center());
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, centre(3));
        QCOMPARE(script_->seen().size(), sent);
        // The list changes between press and release: another player under the
        // pointer is not the one pressed.
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, centre(0));
        Json reply = decode_json(lobby(4));
        // Id 100 leaves while the button is held down on its row, so row 0 now holds 101. The
        // table compares players and not places, and the release must send nothing.
        reply["players"].erase(0);
        script_->add(reply.dump());
        window->controller().poll();
        settle(window);
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, centre(0));
        QCOMPARE(script_->seen().size(), sent + 1);  // the poll alone
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre(2));
        settle(window);
        // With 100 gone, row 2 holds 103. A full click still works after the gesture that was
        // dropped.
        QCOMPARE(QString::fromStdString(script_->seen().back().body.value_or("")),
                 "action=challenge&player=103");
    }

    void theTableFromTheKeyboard() {
        auto* window = open(lobby(1));
        QApplication::setActiveWindow(window);
        // Gives the walk with Tab a known start outside the view. The loop stops after ten steps,
        // so a table that cannot be reached fails the check instead of hanging.
        window->status_button()->setFocus();
        QTRY_VERIFY(window->status_button()->hasFocus());
        PlayersTable* table = window->players_table();
        // Tab from the read-out button, through the view's first controls, to the table.
        for (int tab = 0; tab < 10 && !table->hasFocus(); ++tab)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(table->hasFocus());
        // Entering with Tab selects the first row without an arrow key or a click, so Return can
        // challenge at once.
        QCOMPARE(table->currentIndex().row(), 0);
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QTest::keyClick(table, Qt::Key_Return);
        settle(window);
        QCOMPARE(QString::fromStdString(script_->seen().back().body.value_or("")),
                 "action=challenge&player=100");
    }

    void nothingOverlapsAtTheLeastSize() {
        auto* window = open(lobby(7));
        window->status.set(
            "Session terminée. Les duels joués pendant la session seront traités après la "
            "synchronisation. Impossible de joindre Korvalt. Réessaie dans un instant.");
        // As narrow, then as short as the user can make it.
        window->resize(570, window->height());
        QTest::qWait(50);
        // Asks for 360, though the content may need more. The minimum height has to follow the
        // wrapped text at the current width, and Qt does not let a resize go below it.
        window->resize(window->width(), 360);
        QTest::qWait(50);
        QVERIFY(window->minimumHeight() >= window->layout()->totalHeightForWidth(window->width()));
        QVERIFY(window->height() >= window->minimumHeight());
        std::vector<QWidget*> shown{window->players_table(), window->status_line(),
                                    find_button(window->view(), "Me retirer de la liste"),
                                    find_button(window->view(), "Invitation avec code")};
        // Each widget is brought into window coordinates, checked for being whole and inside, then
        // compared with those before it, so every pair is tested once.
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const QRect area(shown[i]->mapTo(window, QPoint(0, 0)), shown[i]->size());
            QVERIFY2(window->rect().contains(area), qPrintable(shown[i]->objectName()));
            QCOMPARE(shown[i]->visibleRegion().boundingRect().size(), shown[i]->size());
            for (std::size_t j = 0; j < i; ++j) {
                const QRect other(shown[j]->mapTo(window, QPoint(0, 0)), shown[j]->size());
                QVERIFY(!area.intersects(other));
            }
        }
        // Wrapped text needs more height when the width shrinks. A line lower than this value
        // would lose its last rows of text.
        QVERIFY(window->status_line()->height() >=
                window->status_line()->heightForWidth(window->status_line()->width()));
    }

    // Names that look alike carry a part of their player's id, in the table and in its
    // tooltip, both shown as the text they are; a name with nothing to see says so.
    void lookAlikeNamesAreToldApart() {
        const std::string html = "<font size=7>Brisenuit</font>";
        Json reply = decode_json(lobby(0));
        // Rows 0 to 2 differ by a trailing no-break space and by a Cyrillic first letter; rows 4
        // and 5 differ only in case; row 6 is the player's own name in capitals. Row 3 is wholly
        // Cyrillic but resembles no other name, so it must stay unmarked. Row 7 consists of
        // characters that draw nothing, and row 8 is simply too long.
        reply["players"] = Json::array({
            {{"id", 101}, {"name", "Arthéon"}},
            {{"id", 20102}, {"name", "Arthéon\u00a0"}},
            {{"id", 103}, {"name", "\u0410rth\u00e9on"}},
            {{"id", 104}, {"name", "Мирослава"}},
            {{"id", 105}, {"name", html}},
            {{"id", 106}, {"name", "<FONT SIZE=7>BRISENUIT</FONT>"}},
            {{"id", 107}, {"name", "\u00c9B\u00c8NE"}},
            {{"id", 108}, {"name", "\u3164\u115f\u2800"}},
            {{"id", 109}, {"name", "Cendre-des-Hautes-Terres-du-Nord-et-de-l’Est"}},
        });
        auto* window = open(reply.dump());
        auto* model = window->players_table()->model();
        const auto cell = [&](int row) { return model->index(row, 0).data().toString(); };
        const auto tip = [&](int row) {
            return shown_tooltip(model->index(row, 0).data(Qt::ToolTipRole));
        };
        const QString like =
            "Un autre joueur a un nom qui ressemble à celui-ci : ce joueur-ci est le n° ";
        QCOMPARE(cell(0), iso("Arthéon") + " · n° " + iso("101"));
        // The added number is the end of the id, at most four digits here: 20102 shows as 0102,
        // with its zero, while 101 shows whole.
        QCOMPARE(cell(1), iso("Arthéon") + " · n° " + iso("0102"));
        QCOMPARE(cell(2), iso("\u0410rth\u00e9on") + " · n° " + iso("103"));
        QCOMPARE(tip(1), like + iso("0102") + ".");
        QCOMPARE(cell(3), iso("Мирослава"));
        QVERIFY(model->index(3, 0).data(Qt::ToolTipRole).isNull());
        // A name that is HTML is its text, in the cell and in the tooltip.
        QCOMPARE(cell(4), iso(QString::fromStdString(html)) + " · n° " + iso("105"));
        QCOMPARE(tip(4), like + iso("105") + ".");
        // The raw tooltip must be taken for markup, with the name escaped inside it. Plain text
        // holding these tags could be drawn as formatted text.
        QVERIFY(Qt::mightBeRichText(model->index(4, 0).data(Qt::ToolTipRole).toString()));
        // Like the player's own name (Ébène), though the player is listed nowhere.
        QCOMPARE(cell(6), iso("\u00c9B\u00c8NE") + " · n° " + iso("107"));
        QCOMPARE(cell(7), iso("(nom invisible)"));
        // The first 32 characters end right after "Nord", and the ellipsis follows. Nothing
        // resembles this name, so the tooltip is the full name without a number.
        QCOMPARE(cell(8), iso("Cendre-des-Hautes-Terres-du-Nord…"));
        QCOMPARE(tip(8), QString("Cendre-des-Hautes-Terres-du-Nord-et-de-l’Est"));

        // A name in the status line keeps its isolation.
        window->status.set(QString::fromStdString(display_name(html)) + " te défie.");
        // display_name() already brings the isolation marks, and the tags show as typed: the
        // status line does not read its text as markup.
        QCOMPARE(window->status_line()->text().remove(QChar(0x200B)),
                 iso(QString::fromStdString(html)) + " te défie.");
        window->resize(window->width(), window->height() + 120);
        QTest::qWait(50);
        keep_screen(window, "ranked-look-alike.png");
    }

    // The table takes the height the window gives it, five rows at the least.
    void theTableTakesTheHeightItIsGiven() {
        auto* window = open(lobby(20));
        PlayersTable* table = window->players_table();
        const int rows = table->viewport()->height() / table->rowHeight(0);
        QCOMPARE(rows, 5);
        const int before = table->height();
        // Grows by whole rows so that the result is exact: eight more row heights make 5 + 8 = 13
        // rows, with all the new height going to the table.
        window->resize(window->width(), window->height() + 8 * table->rowHeight(0));
        QTRY_COMPARE(table->height(), before + 8 * table->rowHeight(0));
        QCOMPARE(table->viewport()->height() / table->rowHeight(0), 13);
        keep_screen(window, "ranked-taller.png");
        window->resize(window->width(), window->minimumHeight());
        // At the window's least height the table is back at its first height, which shows that
        // five rows is its lower limit.
        QTRY_COMPARE(table->height(), before);
    }

    // Tab and Shift+Tab leave the table, so that the buttons after it can be reached;
    // the arrows move within it.
    void tabLeavesTheTable() {
        auto* window = open(lobby(3));
        QApplication::setActiveWindow(window);
        PlayersTable* table = window->players_table();
        table->setFocus();
        QTRY_VERIFY(table->hasFocus());
        QTest::keyClick(table, Qt::Key_Down);
        // Down lands on row 1, so row 0 was already current once the table had the focus.
        QCOMPARE(table->currentIndex().row(), 1);
        QTest::keyClick(table, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(),
                 find_button(window->view(), "Me retirer de la liste"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), find_button(window->view(), "Invitation avec code"));
        keep_screen(window, "ranked-keyboard.png");
        // Two steps back undo the two steps forward, from the second button through the first to
        // the table.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), table);
        QCOMPARE(table->currentIndex().row(), 1);  // where the arrows left it
        QTest::keyClick(table, Qt::Key_Backtab, Qt::ShiftModifier);
        // Leaving backwards works as well; where the focus goes is left open.
        QVERIFY(QApplication::focusWidget() != table);
        // Nothing was challenged on the way.
        QCOMPARE(script_->seen().size(), std::size_t(1));
    }

    // The service no longer knows the device: the lobby and its rows go with its answer.
    void anUnpairedAnswerShowsNoLobby() {
        auto* window = open(lobby(3));
        QVERIFY(window->players_table() != nullptr);
        // Sent through poll(), so the lobby must go even when the player did nothing. Compare the
        // HTTP 500 case in theReadOut, where the old view stays up and is marked as out of date.
        script_->add("HTTP 401 {}");
        window->controller().poll();
        settle(window);
        QVERIFY(window->players_table() == nullptr);
        const QStringList shown = texts_of(window->view());
        QVERIFY(!shown.contains("Disponible · " + iso("Ébène") + " · Europe"));
        QVERIFY(!shown.contains("Garde cette fenêtre ouverte ou réduite pour recevoir les défis."));
        QVERIFY(!shown.contains("[Me retirer de la liste]"));
        QCOMPARE(window->status_line()->text().remove(QChar(0x200B)),
                 QString("Associe d’abord cet appareil à Discord depuis la fenêtre principale."));
        keep_screen(window, "ranked-unpaired.png");
    }

    void tenThousandPlayers() {
        auto* window = open(lobby(10000));
        QCOMPARE(window->players_table()->model()->rowCount(), 10000);
        // The last row is 9999, so its id is 100 + 9999 = 10099. This checks that the far end of a
        // long list is complete and in order.
        QCOMPARE(window->players_table()->players()->key(9999), "10099");
    }
};

// Creates the QApplication and runs the slots. The include after it brings in the meta-object
// code, which is needed here because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_MAIN(RankedWindowTest)
#include "ranked_window_test.moc"
