/*
 * Drives sync_loop against a loopback HTTP service, with real files and a simulated clock. The
 * fixture's pause callback replaces sleeping: it records the wait, lets the test change files,
 * moves `now` forward and decides whether to stop. The service answers from scripts on its own
 * side and keeps the uploads with their times. Tests then compare pauses, statuses, uploads,
 * requests and the cache file. The last test leaves the fixture and paces a raw socket in real
 * time, because it is about the upload's deadline.
 */
#include "sync/sync_loop.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <regex>
#include <thread>

#include "journal/journal.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "sync/paths.hpp"
#include "sync/ratings_cache.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

constexpr const char* WAITING =
    "En attente de la sauvegarde. WoW l’écrit à la déconnexion ou à la fermeture normale.";
// One second in nanoseconds, the unit of `now` and of the modification times computed from it.
const std::int64_t SECOND = 1000000000;

// The two replies differ in rating and played, so the cache file shows whether an upload (A) or a
// later check (B) wrote it last.
const char* ROWS_A = R"([{"region": 3, "name": "Ab", "rating": 1500, "played": 4}])";
const char* ROWS_B = R"([{"region": 3, "name": "Ab", "rating": 1512, "played": 5, "phoenix": 2}])";

struct Status {
    std::string message;
    bool error;
};

// A scripted service: /api/sync and /api/me answer with the next reply in their script
// (the last one repeats). Each reply is a status and a body.
struct Reply {
    int status;
    std::string body;
};

class SyncLoop : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path save = dir / "WTF" / "Account" / "A" / "SavedVariables" / "Korvalt.lua";
    std::filesystem::path cache = dir / "Interface" / "AddOns" / "Korvalt" / "Online.lua";
    test::LoopbackServer server;
    // Tests replace the scripts only between runs, when no request is being answered.
    std::vector<Reply> sync_script{{200, std::string(R"({"ratings": )") + ROWS_A + "}"}};
    std::vector<Reply> me_script{{200, std::string(R"({"ratings": )") + ROWS_B + "}"}};
    // These counts go on across several runs in one test. A script assigned later is entered at
    // the current count, not at its first reply, which makes no difference when it holds a single
    // reply.
    std::atomic<std::size_t> sync_calls{0}, me_calls{0};
    std::vector<std::string> uploads;
    std::vector<std::int64_t> upload_times;  // `now` at each upload
    std::mutex mutex;

    std::vector<Status> statuses;
    std::vector<double> pauses;
    // Atomic because the upload handler reads it while the loop and the test use it elsewhere.
    std::atomic<std::int64_t> now = 0;
    // Called by the pause callback before it answers; true stops the loop.
    std::function<bool(double)> on_pause = [](double) { return false; };

    void SetUp() override {
        server.post("/api/sync",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        std::lock_guard lock(mutex);
                        uploads.push_back(request.body);
                        // The loop waits for this reply: `now` stands still meanwhile.
                        upload_times.push_back(now);
                        answer(sync_script, sync_calls++, response);
                    });
        server.get("/api/me", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex);
            answer(me_script, me_calls++, response);
        });
        std::filesystem::create_directories(save.parent_path());
        test::write_file(cache, "-- Korvalt companion cache.\n");
        // Simulated time starts at the real clock, so the modification times derived from it are
        // ordinary dates. From here on it moves only when a pause callback adds to it.
        now = platform::wall_clock_ns();
    }

    static void answer(const std::vector<Reply>& script, std::size_t call,
                       httplib::Response& response) {
        // Calls past the end get the last reply: with three replies, call 5 gives min(5, 2) = 2. A
        // script must hold at least one reply, since size() - 1 would wrap around on an empty one.
        const Reply& reply = script[std::min(call, script.size() - 1)];
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    }

    // Writes the save with a modification time `age_seconds` in the past of `now`.
    void write_save(const std::string& content, double age_seconds = 60) {
        // The age is set after writing, because the write itself stamps the file with the real
        // time. The default of 60 seconds puts the save well past the loop's two-second settle
        // limit.
        test::write_file(save, content);
        set_age(age_seconds);
    }
    void set_age(double age_seconds) {
        // A negative age gives a time in the future: -5 becomes now + 5 s.
        const std::int64_t mtime = now - static_cast<std::int64_t>(age_seconds * SECOND);
        // The first entry is the access time and the second the modification time, each split into
        // whole seconds and remaining nanoseconds.
        timespec times[2] = {{mtime / SECOND, mtime % SECOND}, {mtime / SECOND, mtime % SECOND}};
        ASSERT_EQ(utimensat(AT_FDCWD, save.c_str(), times, 0), 0);
    }

    // Runs the loop; it stops at the pause number `stop_at` (1-based) when not `once`.
    void run(std::size_t stop_at, bool once = false) {
        sync_loop(
            server.origin(), "token-1", save, cache, once,
            [this, stop_at](double seconds) {
                // Recorded before the hook runs, so on_pause sees the current pause's number, from
                // 1, in pauses.size(). The clock moves only after the hook: a save written there
                // is dated from the start of the wait and is a whole wait older when the loop
                // reads it. If the hook returns true, the clock does not move at all.
                pauses.push_back(seconds);
                if (on_pause(seconds)) return true;
                now += static_cast<std::int64_t>(seconds * SECOND);
                // Settle waits count as well as cycle pauses. The list is not cleared by run, so a
                // test that runs twice with a limit has to clear it in between.
                return pauses.size() >= stop_at;
            },
            [this](const std::string& message, bool error) {
                statuses.push_back({message, error});
            },
            [this] { return now.load(); });
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& status : statuses) out.push_back(status.message);
        return out;
    }
};

std::string read_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

bool is_confirmation(const std::string& message) {
    // Only the shape is checked, from 00:00:00 to 23:59:59, so the tests do not depend on the hour
    // shown.
    static const std::regex pattern(
        R"(^([01]\d|2[0-3]):[0-5]\d:[0-5]\d · Sauvegarde confirmée par le serveur\.$)");
    return std::regex_match(message, pattern);
}

TEST_F(SyncLoop, UploadsOnceThenChecksAndKeepsTheCacheInStep) {
    write_save("KorvaltDB = { duels = 3 }\n");
    // Three cycles, at 0, 20 and 40 s: one upload, then two checks. The third pause stops the
    // loop.
    run(3);
    ASSERT_EQ(statuses.size(), 2u);
    // Status 0 is the start line, so the outcome of the first cycle is at index 1 here and in the
    // tests below.
    EXPECT_EQ(statuses[0].message, "Synchronisation active · " + path_text(save));
    EXPECT_FALSE(statuses[0].error);
    EXPECT_TRUE(is_confirmation(statuses[1].message)) << statuses[1].message;
    EXPECT_FALSE(statuses[1].error);
    EXPECT_EQ(sync_calls, 1u);
    EXPECT_EQ(me_calls, 2u);  // the unchanged save is checked in every later cycle
    EXPECT_EQ(pauses, (std::vector<double>{20, 20, 20}));
    EXPECT_EQ(uploads.at(0), "KorvaltDB = { duels = 3 }\n");
    // The rows of the last check have replaced those that came with the upload.
    EXPECT_EQ(test::read_file(cache), cache_text(decode_json(ROWS_B)));

    auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-1");
}

TEST_F(SyncLoop, ANewContentIsUploadedAgain) {
    write_save("first");
    on_pause = [this](double) {
        // Written during the first pause, so the second cycle finds new content and uploads it
        // instead of making a check. That is why me_calls stays 0.
        if (pauses.size() == 1) write_save("second");
        return false;
    };
    run(2);
    EXPECT_EQ(uploads, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(me_calls, 0u);
}

TEST_F(SyncLoop, WaitsForAMissingSaveSilentlyAfterOneStatus) {
    on_pause = [this](double) {
        // Cycles 1 to 3 find no file and give one status between them. The save appears during the
        // third pause and the fourth cycle uploads it.
        if (pauses.size() == 3) write_save("now it exists");
        return false;
    };
    run(4);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].message, WAITING);
    EXPECT_FALSE(statuses[1].error);
    EXPECT_TRUE(is_confirmation(statuses[2].message));
    EXPECT_EQ(pauses, (std::vector<double>{20, 20, 20, 20}));
}

TEST_F(SyncLoop, TheWaitingStatusReturnsOnlyAfterTheSaveWasReadAgain) {
    write_save("present");
    on_pause = [this](double) {
        // Cycle 1 reads the save, 2 and 3 miss it (first waiting status), 4 reads "back", 5 and 6
        // miss it again (second status). Only a successful read makes the status due again.
        if (pauses.size() == 1) std::filesystem::remove(save);
        if (pauses.size() == 3) write_save("back");
        if (pauses.size() == 4) std::filesystem::remove(save);
        return false;
    };
    run(6);
    int waiting = 0;
    for (const auto& message : messages()) waiting += message == WAITING;
    EXPECT_EQ(waiting, 2);
}

TEST_F(SyncLoop, ARecentSaveIsReadAgainAfterTwoSecondsWithoutStatus) {
    // One second old is under the two-second limit. After the settle wait the age is 3 s and the
    // upload goes out, so these two pauses cover a single cycle.
    write_save("fresh", 1);
    run(2);
    EXPECT_EQ(pauses.at(0), 2);  // settle wait, then the upload, then the cycle pause
    EXPECT_EQ(pauses.at(1), 20);
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_EQ(statuses.size(), 2u);
}

TEST_F(SyncLoop, ASaveFromTheFutureWaitsUntilTheClockHasPassedIt) {
    write_save("future", -5);  // modified 5 s after now
    // Four settle waits take the save's age from -5 s through -3, -1 and 1 to 3 s. The two
    // remaining pauses end an upload cycle and a check cycle.
    run(6);
    // now, +2, +4, +6 are all less than 2 s past the modification time; +8 is not.
    EXPECT_EQ(pauses, (std::vector<double>{2, 2, 2, 2, 20, 20}));
    EXPECT_EQ(uploads.size(), 1u);
}

TEST_F(SyncLoop, AStopDuringTheSettleWaitEndsTheLoop) {
    write_save("fresh", 0);
    // Stops at the very first pause; the limit of 99 is never reached. The loop has to leave from
    // inside the settle wait without going on to read and upload the save.
    on_pause = [](double) { return true; };
    run(99);
    EXPECT_EQ(pauses, (std::vector<double>{2}));
    EXPECT_TRUE(uploads.empty());
}

TEST_F(SyncLoop, UploadsExactlyEightMebibytesAndRefusesOneByteMoreInEveryCycle) {
    // The limit is inclusive: a save of exactly MAX_SAVE bytes still goes.
    write_save(std::string(MAX_SAVE, 'x'));
    run(1);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].size(), MAX_SAVE);

    // The first run left one entry in `pauses`, so without the clear run(2) would stop after a
    // single cycle. `uploads` is kept on purpose: its size of 1 at the end shows that the larger
    // save was not sent.
    statuses.clear();
    pauses.clear();
    write_save(std::string(MAX_SAVE + 1, 'x'));
    run(2);
    ASSERT_EQ(statuses.size(), 3u);
    // One error for each of the two cycles: unlike the waiting status, this one is repeated.
    for (int i : {1, 2}) {
        EXPECT_EQ(statuses[i].message, "Synchronisation en attente · La sauvegarde dépasse 8 Mio.");
        EXPECT_TRUE(statuses[i].error);
    }
    EXPECT_EQ(uploads.size(), 1u);
}

TEST_F(SyncLoop, AnEmptySaveIsUploadedAsAnEmptyBody) {
    // An empty file is a save that exists, not a missing one, so it is sent with an explicit
    // length of 0.
    write_save("");
    run(1);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0], "");
    EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");
}

TEST_F(SyncLoop, AFailedUploadIsRetriedWithTheSameContent) {
    // A 200 whose body is not JSON is a failed upload too, so the same content is sent again. The
    // tries fall at 0, 20 and 60 s; the cycle at 40 s is skipped without a status, which leaves
    // four statuses for four cycles.
    sync_script = {{503, "busy"}, {200, "not json"}, {200, R"({"ratings": []})"}};
    write_save("content");
    // The second failure makes the third try wait a cycle more.
    run(4);
    EXPECT_EQ(uploads, (std::vector<std::string>{"content", "content", "content"}));
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[1].message, "Synchronisation en attente · réponse HTTP 503.");
    EXPECT_TRUE(statuses[1].error);
    EXPECT_TRUE(statuses[2].message.starts_with("Synchronisation en attente · "))
        << statuses[2].message;
    EXPECT_TRUE(statuses[2].error);
    EXPECT_TRUE(is_confirmation(statuses[3].message));
}

// Uploads that keep failing (a service down for the night, a line too slow for the
// save) are tried again later and later, up to ten minutes apart, and a changed save
// goes at once.
TEST_F(SyncLoop, FailedUploadsWaitLongerEachTimeAndAChangedSaveGoesAtOnce) {
    sync_script = {{503, "busy"}};
    const std::int64_t start = now;
    write_save("content");
    // The hook runs before the clock moves, so the change is made as the pause at 1300 s begins,
    // and the cycle at 1320 s is the first to see it.
    on_pause = [&](double) {
        // At 1300 s, in the middle of a ten-minute wait, the game writes again.
        if (now - start == 1300 * SECOND) write_save("changed");
        return false;
    };
    // Cycle n starts at (n - 1) × 20 s, so cycle 97 starts at 96 × 20 = 1920 s.
    run(97);  // the cycle at 1920 s is the last
    std::vector<std::int64_t> seconds;
    for (const auto time : upload_times) seconds.push_back((time - start) / SECOND);
    // The gaps are 20, 40, 80, 160 and 320 s, then 600 because doubling to 640 would pass the
    // ten-minute limit. The changed save goes at 1320 s instead of waiting until 1820. Its failure
    // is followed by another 600 s, so a change skips the current wait but does not bring the
    // short ones back.
    EXPECT_EQ(seconds, (std::vector<std::int64_t>{0, 20, 60, 140, 300, 620, 1220, 1320, 1920}));
    EXPECT_EQ(uploads,
              (std::vector<std::string>{"content", "content", "content", "content", "content",
                                        "content", "content", "changed", "changed"}));
    // No check is made before an upload has been confirmed.
    EXPECT_EQ(me_calls, 0u);
}

// The service stops answering the checks of an unchanged save, then comes back: the
// first good check says so once, or the failure would stay on the status line.
TEST_F(SyncLoop, TheFirstGoodCheckAfterAFailureOrAMissingSaveSaysSoOnce) {
    static const std::regex up_to_date(
        R"(^([01]\d|2[0-3]):[0-5]\d:[0-5]\d · Sauvegarde à jour sur le serveur\.$)");
    // The upload takes cycle 1 and these replies take cycles 2 to 4. Cycle 5 repeats the last
    // reply and adds no status. Failed checks come back every cycle, without the growing waits of
    // failed uploads.
    me_script = {{503, "busy"}, {503, "busy"}, {200, R"({"ratings": []})"}};
    write_save("content");
    run(5);
    ASSERT_EQ(statuses.size(), 5u) << testing::PrintToString(messages());
    EXPECT_TRUE(is_confirmation(statuses[1].message));
    EXPECT_EQ(statuses[2].message, "Synchronisation en attente · réponse HTTP 503.");
    EXPECT_EQ(statuses[3].message, "Synchronisation en attente · réponse HTTP 503.");
    EXPECT_TRUE(std::regex_match(statuses[4].message, up_to_date)) << statuses[4].message;
    EXPECT_FALSE(statuses[4].error);
    EXPECT_EQ(me_calls, 4u);

    // The save gone a while, then back unchanged.
    statuses.clear();
    pauses.clear();
    on_pause = [this](double) {
        // This run uploads once more at its start, since what was confirmed is remembered only
        // within one call of sync_loop. Cycle 2 then misses the file, cycle 3 finds the same
        // content and only checks it, and cycle 4 is quiet.
        if (pauses.size() == 1) std::filesystem::remove(save);
        if (pauses.size() == 2) write_save("content");
        return false;
    };
    run(4);
    EXPECT_EQ(uploads.size(), 2u);  // once in each run: the content never changed
    ASSERT_EQ(statuses.size(), 4u) << testing::PrintToString(messages());
    EXPECT_EQ(statuses[2].message, WAITING);
    EXPECT_TRUE(std::regex_match(statuses[3].message, up_to_date)) << statuses[3].message;
}

TEST_F(SyncLoop, AConnectionCutMidReplyIsANetworkErrorAndTheSaveIsUploadedAgain) {
    // A separate server is used because the scripted one can only give complete replies.
    std::atomic<int> calls{0};
    test::LoopbackServer flaky;
    flaky.post("/api/sync", [&](const httplib::Request&, httplib::Response& response) {
        if (calls++ == 0) {
            // Announce 100 bytes, send 10, then drop the connection.
            response.set_content_provider(100, "application/json",
                                          [](size_t, size_t, httplib::DataSink& sink) {
                                              // These are the 10 bytes of {"ratings"; returning
                                              // false then ends the reply 90 bytes short of the
                                              // announced length.
                                              sink.write("{\"ratings\"", 10);
                                              return false;
                                          });
        } else {
            response.set_content(R"({"ratings": []})", "application/json");
        }
    });
    write_save("content");
    sync_loop(
        flaky.origin(), "t", save, cache, false,
        [&](double seconds) {
            now += static_cast<std::int64_t>(seconds * SECOND);
            // Stops at the first pause after the second upload, whatever number of pauses that
            // takes.
            return calls >= 2;
        },
        [&](const std::string& message, bool error) {
            statuses.push_back({message, error});
        },
        [this] { return now.load(); });
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_TRUE(statuses[1].error);
    EXPECT_TRUE(statuses[1].message.starts_with("Synchronisation en attente · "))
        << statuses[1].message;
    EXPECT_TRUE(is_confirmation(statuses[2].message));
}

TEST_F(SyncLoop, A401EndsTheLoopWithOrWithoutOnce) {
    for (bool once : {false, true}) {
        SCOPED_TRACE(once);
        sync_script = {{401, R"({"error": "unpaired"})"}};
        write_save("content");
        // Caught by hand rather than with EXPECT_THROW so that the message can be compared too.
        try {
            run(5, once);
            ADD_FAILURE() << "the loop went on";
        } catch (const RuntimeError& error) {
            EXPECT_STREQ(error.what(), "Appareil non associé. Relancez la connexion à Discord.");
        }
    }
    // A check answered with 401 ends it the same way.
    sync_script = {{200, R"({"ratings": []})"}};
    // The upload succeeds this time, so the refusal comes from the check in the second cycle. The
    // runs above ended at their upload, which leaves this as the only check counted.
    me_script = {{401, "{}"}};
    EXPECT_THROW(run(5), RuntimeError);
    EXPECT_EQ(me_calls, 1u);
}

TEST_F(SyncLoop, OnceLetsEveryFailureOfTheCycleThrough) {
    // No save has been written yet. The continuous loop would report this as waiting; with `once`
    // it is thrown.
    EXPECT_THROW(run(5, true), MissingFileError);
    write_save(std::string(MAX_SAVE + 1, 'x'));
    EXPECT_THROW(run(5, true), ValueError);
    write_save("ok");
    sync_script = {{500, "boom"}};
    try {
        run(5, true);
        ADD_FAILURE() << "no failure";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.body(), "boom");
    }
    // Each failure left the loop at once, with no pause and no second try.
    EXPECT_TRUE(pauses.empty());
}

TEST_F(SyncLoop, OnceReturnsNormallyAfterACacheWarning) {
    // Without its header line the file is not taken for the addon's cache, so it must be left as
    // it is. The upload was already confirmed, so this is a warning and not a failure of the run.
    test::write_file(cache, "no header\n");
    write_save("content");
    run(5, true);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(
        statuses[2].message,
        "Sauvegarde reçue. Cache de cote en jeu indisponible · Online.lua ne porte pas l’en-tête "
        "Korvalt attendu.");
    EXPECT_TRUE(statuses[2].error);
    EXPECT_EQ(test::read_file(cache), "no header\n");
}

TEST_F(SyncLoop, TheCacheWarningIsGivenOncePerRunOfFailures) {
    test::write_file(cache, "no header\n");
    write_save("content");
    on_pause = [this](double) {
        // Hooks run between cycles, so this repair is met by cycle 3 and the damage below by cycle
        // 4. The success in between is what makes a second warning due.
        if (pauses.size() == 2) test::write_file(cache, "-- Korvalt companion cache.\n");
        if (pauses.size() == 3) test::write_file(cache, "broken again\n");
        return false;
    };
    run(5);
    int warnings = 0;
    for (const auto& message : messages()) {
        warnings += message.starts_with("Sauvegarde reçue. Cache de cote en jeu indisponible · ");
    }
    // cycles 1, 2 fail (one warning), 3 succeeds, 4, 5 fail (one more warning)
    EXPECT_EQ(warnings, 2);
}

TEST_F(SyncLoop, ALoneSurrogateInTheUploadReplyIsACacheFailureOfAConfirmedUpload) {
    sync_script = {
        {200, R"({"ratings": [{"region": 1, "name": "\ud800", "rating": 1, "played": 1}]})"}};
    me_script = {{200, R"({"ratings": []})"}};
    write_save("content");
    run(2);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_TRUE(is_confirmation(statuses[1].message));
    EXPECT_EQ(statuses[2].message,
              "Sauvegarde reçue. Cache de cote en jeu indisponible · Cote en ligne invalide.");
    EXPECT_EQ(sync_calls, 1u);  // not uploaded again
    EXPECT_EQ(me_calls, 1u);
    // The next check brought an empty list, and it was written over the header-only file from
    // SetUp.
    EXPECT_EQ(test::read_file(cache), cache_text(Json::array()));
}

TEST_F(SyncLoop, RepliesOfTheWrongShapeAreReportedByTheCacheWarning) {
    // Each body is valid JSON without a `ratings` array, so the upload is confirmed and only the
    // cache update fails.
    for (const char* body : {"[]", R"({"other": 1})", R"({"ratings": {}})", "null"}) {
        SCOPED_TRACE(body);
        statuses.clear();
        sync_script = {{200, body}};
        write_save(std::string("content ") + body);
        run(1, true);
        ASSERT_EQ(statuses.size(), 3u);
        EXPECT_EQ(statuses[2].message,
                  "Sauvegarde reçue. Cache de cote en jeu indisponible · Cote en ligne invalide.");
    }
}

// The journal tells what changed and what failed, never an unchanged cycle: a service
// down for several cycles is one line and a count, and the save's content is never in it.
TEST_F(SyncLoop, TheJournalKeepsChangesAndFailuresNotQuietCycles) {
    const std::string content = "KorvaltDB = { secret_du_joueur = 42 }\n";
    write_save(content);
    // Cycle 1 uploads and writes the cache. The first check brings the same rows and leaves no
    // line. Three failures follow, journalled as one line plus "encore 2 fois", then the recovery;
    // the last reply repeats for the quiet cycles up to the ninth.
    me_script = {{200, std::string(R"({"ratings": )") + ROWS_A + "}"},
                 {503, "{}"},
                 {503, "{}"},
                 {503, "{}"},
                 {200, std::string(R"({"ratings": )") + ROWS_A + "}"}};
    ASSERT_TRUE(journal::open(dir / "data", "korvalt-sync"));
    run(9);
    journal::close();
    const auto lines = journal::last_lines(dir / "data" / "logs" / "korvalt-sync.log", 100);
    std::vector<std::string> messages;
    for (const auto& line : lines) {
        // "<time> <level> <area>: <message>", the sync's own lines
        const auto level = line.find(' ');
        // Cuts after the second space, dropping time and level but keeping the area, so other
        // areas' lines can be filtered out below.
        const std::string message = line.substr(line.find(' ', level + 1) + 1);
        if (message.starts_with("sync: ")) messages.push_back(message);
    }
    // Compared as prefixes, since what follows, such as the text after "octets en", is not fixed.
    const std::vector<std::string> expected = {
        "sync: synchronisation de " + path_text(save) + " avec " + server.origin(),
        "sync: sauvegarde envoyée et confirmée : " + std::to_string(content.size()) + " octets en",
        "sync: Online.lua réécrit avec 1 cote(s)",
        "sync: échec : réponse HTTP 503",
        "sync: le même échec encore 2 fois",
        "sync: échanges rétablis",
        "sync: arrêt demandé",
    };
    ASSERT_EQ(messages.size(), expected.size()) << read_lines(lines);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(messages[i].starts_with(expected[i])) << messages[i];
    // Searches the lines of every area, not only those of the sync.
    for (const auto& line : lines) EXPECT_EQ(line.find("secret_du_joueur"), std::string::npos);
    // Nine cycles: one upload, then eight checks of an unchanged save.
    EXPECT_EQ(sync_calls, 1u);
    EXPECT_EQ(me_calls, 8u);
}

// A save of 256 KiB on a line that carries 32 KiB/s (a 256 kbit/s uplink) takes eight
// seconds and gets through: the upload's deadline allows twice that time for its size
// (here on top of one second instead of the production thirty).
TEST(SyncLoopOnASlowLine, ALargeSaveGetsThrough) {
    test::TempDir dir;
    const auto save = dir / "Korvalt.lua";
    const auto cache = dir / "Online.lua";
    test::write_file(save, std::string(256 * 1024, 'x'));
    test::write_file(cache, "-- Korvalt companion cache.\n");
    std::atomic<std::size_t> received = 0;
    test::RawServer line([&](int fd) {
        // A small receive buffer keeps the system from taking in much of the upload ahead of the
        // reads below, so the sender really feels the slow line.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Read one byte at a time up to the blank line, so that no byte of the body is taken with
        // the headers.
        std::string head;
        char c = 0;
        while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
        const auto at = head.find("Content-Length: ");
        if (at == std::string::npos) return;
        // 16 is the length of "Content-Length: ".
        const std::size_t length = std::stoul(head.substr(at + 16));
        // 4 KiB every 125 ms: 32 KiB/s.
        std::vector<char> block(4096);
        // 256 KiB in blocks of at most 4 KiB needs at least 64 reads of 125 ms, which is 8 s. A
        // fixed deadline of one second would cut the upload after about eight blocks.
        for (std::size_t got = 0; got < length;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(125));
            const auto n = ::recv(fd, block.data(), std::min(block.size(), length - got), 0);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
            received = got;
        }
        test::send_all(fd,
                       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                       "Content-Length: 15\r\n\r\n{\"ratings\": []}");
    });
    ServiceChannel channel;
    // Only the fixed part of the deadline is shortened; the share that grows with the save's size
    // still applies, about 16 s here.
    channel.limits.deadline = std::chrono::seconds(1);
    std::vector<std::string> statuses;
    // The clock given is an hour ahead, so the file just written already counts as settled.
    // Otherwise the loop would ask for a settle pause, and this pause callback, which returns
    // true, would end it before the upload.
    sync_loop(
        line.origin(), "token-1", save, cache, true, [](double) { return true; },
        [&](const std::string& message, bool) { statuses.push_back(message); },
        [] { return platform::wall_clock_ns() + 3600 * SECOND; }, channel);
    EXPECT_EQ(received, 256U * 1024U);
    ASSERT_EQ(statuses.size(), 2U);
    EXPECT_TRUE(is_confirmation(statuses[1])) << statuses[1];
}

}  // namespace
}  // namespace korvalt
