// Download and staging against a real server on 127.0.0.1, and the start of the
// updater copy as a real process (tests/platform/process_probe standing in for it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "platform/errors.hpp"
#include "service/reference_service.hpp"
#include "sync/build_config.hpp"
#include "sync/crypto.hpp"
#include "sync/paths.hpp"
#include "tests/platform/probe.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updates/signing_kit.hpp"
#include "updates/download.hpp"
#include "updates/release_check.hpp"

namespace korvalt::updates {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::TempDir;

const std::string PACKAGE_PATH = "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi";

// More than two blocks, with bytes that differ from block to block.
std::string package_bytes() {
    std::string bytes(600000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
    return bytes;
}

Json release_for(const std::string& bytes, const std::string& version = "0.1.13") {
    Json release = Json::object();
    release["version"] = version;
    release["path"] = "/downloads/Korvalt-Sync-" + version + "-Windows-x64.msi";
    release["sha256"] = sha256_hex(bytes);
    release["size"] = bytes.size();
    return release;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class Staging : public testing::Test {
  protected:
    TempDir dir;
    // Before the server, so that it outlives the server's threads that still send it.
    const std::string package = package_bytes();
    LoopbackServer server;
    StagingOptions options;

    void SetUp() override {
        options.site.origin = server.origin();
        options.data_dir = dir / "Données de Jean" / "Korvalt";
        options.program = dir / "KorvaltSync.exe";
        test::write_file(options.program, "le programme en cours\n");
        ::chmod(options.program.c_str(), 0751);
        const timespec times[2] = {{1500000000, 0}, {1600000000, 500}};
        ::utimensat(AT_FDCWD, options.program.c_str(), times, 0);
    }

    void serve(std::string body) {
        server.get(PACKAGE_PATH,
                   [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
                       response.set_content(body, "application/x-msi");
                   });
    }

    std::filesystem::path updates() const { return options.data_dir / "updates"; }
};

TEST_F(Staging, AVerifiedReleaseWithItsDescriptionAndTheUpdaterCopy) {
    serve(package);
    Json release = Json::object();
    release["notes"] = "Améliorée « vite » …";
    const Json members = release_for(package);
    for (const auto& [key, value] : members.items()) release[key] = value;
    release["canal"] = Json::parse(R"({"z": 1, "a": [true, null]})");

    const auto staging = prepare_update(release, options);

    EXPECT_EQ(staging.parent_path(), updates());
    EXPECT_TRUE(std::regex_match(staging.filename().string(), std::regex("release-[a-z0-9_]{8}")))
        << staging;
    EXPECT_EQ(names_in(staging), (std::set<std::string>{"Korvalt-Sync-0.1.13-Windows-x64.msi",
                                                        "release.json", "KorvaltUpdater.exe"}));
    EXPECT_EQ(test::read_file(staging / "Korvalt-Sync-0.1.13-Windows-x64.msi"), package);

    const std::string text = test::read_file(staging / "release.json");
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << text;
    EXPECT_NE(text.find("\\u00e9"), std::string::npos) << text;
    EXPECT_EQ(decode_json(text).dump(), release.dump());  // members and order as received

    struct stat copy {};
    ASSERT_EQ(::stat((staging / "KorvaltUpdater.exe").c_str(), &copy), 0);
    EXPECT_EQ(test::read_file(staging / "KorvaltUpdater.exe"), "le programme en cours\n");
    EXPECT_EQ(copy.st_mode & 07777, 0751u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 500);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, PACKAGE_PATH);
}

TEST_F(Staging, ThePackageRequestHasNoHeaderOfItsOwn) {
    test::RecordingServer site(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
        "\r\nConnection: close\r\n\r\n" + package);
    options.site.origin = site.origin();
    prepare_update(release_for(package), options);
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET " + PACKAGE_PATH + " HTTP/1.1\r\n")) << requests[0];
    // Only what HTTP itself needs: no Accept, no bearer token.
    EXPECT_EQ(test::header_lines(requests[0]), std::multiset<std::string>{"Host: " + site.host()});
}

// The description goes from the public site into release.json with every member, its
// order and its numbers exactly as they were written, only its non-ASCII characters
// escaped.
TEST_F(Staging, TheDescriptionIsWrittenBackAsPublished) {
    serve(package);
    const std::string known = R"("version": "0.1.13", "path": ")" + PACKAGE_PATH +
                              R"(", "sha256": ")" + sha256_hex(package) + R"(", "size": )" +
                              std::to_string(package.size());
    const std::string numbers =
        R"([123456789012345678901234567890, -98765432109876543210, 1E2, 1e-400, 2.5e+400,)"
        R"( 1.50, -0, 0.1, -7, 18446744073709551615])";
    server.get("/api/updates/windows", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"notes": "Corrigé", "numbers": )" + numbers + ", " + known +
                                 R"(, "deep": {"z": -0.0e0}})",
                             "application/json");
    });
    const auto release = check_release(options.site);
    ASSERT_TRUE(release);
    const auto staging = prepare_update(*release, options);
    std::string compact_numbers = numbers;
    std::erase(compact_numbers, ' ');
    std::string compact_known = known;
    std::erase(compact_known, ' ');
    EXPECT_EQ(test::read_file(staging / "release.json"), R"({"notes":"Corrig\u00e9","numbers":)" +
                                                             compact_numbers + "," + compact_known +
                                                             R"(,"deep":{"z":-0.0e0}})");
}

TEST_F(Staging, TwoDownloadsOfOneReleaseGiveTwoCompleteFolders) {
    serve(package);
    const auto first = prepare_update(release_for(package), options);
    const auto second = prepare_update(release_for(package), options);
    EXPECT_NE(first, second);
    EXPECT_EQ(names_in(updates()),
              (std::set<std::string>{first.filename().string(), second.filename().string()}));
    for (const auto& staging : {first, second}) {
        EXPECT_EQ(names_in(staging).size(), 3u);
        EXPECT_EQ(test::read_file(staging / "Korvalt-Sync-0.1.13-Windows-x64.msi"), package);
    }
}

TEST_F(Staging, RefusedDescriptionsTouchNothing) {
    serve(package);
    Json broken = release_for(package);
    broken["size"] = 0;
    Json surrogate = release_for(package);
    surrogate["notes"] = decode_json(R"("\ud800")");
    const std::pair<Json, std::string> cases[] = {
        {release_for(package, "0.1.12"), "Cette version est déjà installée."},
        {release_for(package, "0.1.9"), "Cette version est déjà installée."},
        {broken, "Taille de mise à jour invalide."},
        {Json::array(), "Description de mise à jour invalide."},
        // A text that cannot be written back as JSON.
        {surrogate, "Description de mise à jour invalide."},
    };
    for (const auto& [release, message] : cases) {
        SCOPED_TRACE(message);
        try {
            prepare_update(release, options);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), message);
        }
        // Not even the data directory or the updates folder.
        EXPECT_FALSE(std::filesystem::exists(options.data_dir));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Staging, BrokenDownloadsLeaveNoStagingFolder) {
    const std::string TOO_LONG = "Le téléchargement dépasse la taille annoncée.";
    const std::string INCOMPLETE =
        "Le téléchargement est incomplet ou son empreinte est incorrecte. Réessayez.";
    std::atomic<bool> hung_up{false};
    server.get("/endless" + PACKAGE_PATH,
               [&](const httplib::Request&, httplib::Response& response) {
                   response.set_chunked_content_provider(
                       "application/x-msi", [&](std::size_t, httplib::DataSink& sink) {
                           const std::string block(65536, 'x');
                           if (!sink.write(block.data(), block.size())) {
                               hung_up = true;
                           }
                           return !hung_up.load();
                       });
               });
    auto fixed = [&](const std::string& prefix, std::string body) {
        server.get(prefix + PACKAGE_PATH,
                   [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
                       response.set_content(body, "application/x-msi");
                   });
    };
    fixed("/longer", package + "y");
    fixed("/shorter", package.substr(0, package.size() - 1));
    std::string other = package;
    other[300000] ^= 1;
    fixed("/other", other);
    server.get("/moved" + PACKAGE_PATH, [](const httplib::Request&, httplib::Response& response) {
        response.status = 301;
        response.set_header("Location", "/elsewhere");
    });
    server.get("/elsewhere", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(package, "application/x-msi");
    });
    // The announced length, then half of it and a closed connection: a short package
    // like any other, not a broken exchange.
    server.get("/cut" + PACKAGE_PATH, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            package.size(), "application/x-msi",
            [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= package.size() / 2) return false;
                sink.write(package.data(), package.size() / 2);
                return true;
            });
    });

    struct Case {
        std::string prefix;
        std::string message;  // ValueError text; empty: an OsError of the exchange
        int status = 0;       // HttpStatusError status
    };
    const Case cases[] = {
        {"/endless", TOO_LONG}, {"/longer", TOO_LONG}, {"/shorter", INCOMPLETE},
        {"/other", INCOMPLETE}, {"/moved", "", 301},   {"/nowhere", "", 404},
        {"/cut", INCOMPLETE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        StagingOptions here = options;
        here.site.origin = server.origin() + c.prefix;
        try {
            prepare_update(release_for(package), here);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.message);
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), c.status);
        } catch (const NetworkError& error) {
            EXPECT_TRUE(c.message.empty() && c.status == 0) << error.what();
        }
        EXPECT_TRUE(std::filesystem::is_directory(updates()));
        EXPECT_TRUE(names_in(updates()).empty());
    }
    EXPECT_EQ(server.count("/elsewhere"), 0u);
    // The endless body was not read on: the server saw us hang up.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!hung_up && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(hung_up);
}

// A site that sends slowly: the stall rule (too few bytes in a window) and the overall
// deadline (the size at the slowest rate, plus a grace) end the download as a network
// failure and leave no folder; a slow site within both is waited for. The durations
// are those of the production rules made short; the rates are the production ones.
TEST_F(Staging, ASlowSiteEndsTheDownloadByTheStallRuleOrTheDeadline) {
    const std::string small = package.substr(0, 20000);
    // `step` bytes every `pause`, until the body is sent or the client has gone.
    const auto paced = [&](const std::string& prefix, std::size_t step,
                           std::chrono::milliseconds pause) {
        server.get(prefix + PACKAGE_PATH, [=](const httplib::Request&,
                                              httplib::Response& response) {
            response.set_content_provider(
                small.size(), "application/x-msi",
                [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(pause);
                    return sink.write(small.data() + offset, std::min(step, small.size() - offset));
                });
        });
    };
    paced("/trickle", 1, 20ms);   // 50 bytes a second: forever, at this pace
    paced("/steady", 500, 50ms);  // 10000 bytes a second: 2 s for the whole
    struct Case {
        std::string prefix;
        DownloadLimits limits;
        bool staged;
    };
    const Case cases[] = {
        // Fewer than 64 KiB in the window, and far from the deadline.
        {"/trickle", {65536, 300ms, SLOWEST_RATE, 60s}, false},
        // Some 10000 bytes in every window of 1 s (500 are enough), but 2 s is more than
        // 20000 bytes at 64 KiB/s (305 ms) plus 500 ms.
        {"/steady", {500, 1s, SLOWEST_RATE, 500ms}, false},
        // At 2000 bytes a second, 10 s plus 500 ms are allowed: room for a busy machine.
        {"/steady", {500, 1s, 2000, 500ms}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + (c.staged ? " staged" : " refused"));
        StagingOptions here = options;
        here.site.origin = server.origin() + c.prefix;
        here.limits = c.limits;
        if (c.staged) {
            const auto staging = prepare_update(release_for(small), here);
            EXPECT_EQ(test::read_file(staging / "Korvalt-Sync-0.1.13-Windows-x64.msi"), small);
            std::filesystem::remove_all(staging);
            continue;
        }
        try {
            prepare_update(release_for(small), here);
            ADD_FAILURE() << "staged";
        } catch (const NetworkError& error) {
            EXPECT_STREQ(error.what(), DOWNLOAD_STALLED);
        }
        // The whole body would have been staged: the rule ended it.
        EXPECT_TRUE(names_in(updates()).empty());
    }
}

// An older package of ours, or another product's, described as the release with its
// own digest, is refused at the download and leaves no folder; the announced one is
// staged. The tables are read by the Linux stand-in (tests/updates/signing_kit.hpp).
TEST_F(Staging, OnlyTheAnnouncedReleaseIsStaged) {
    options.package.tables = [](const platform::HeldFile& file) {
        return test::standin_tables(file);
    };
    const struct {
        std::string prefix;
        std::filesystem::path package;
        bool staged;
    } cases[] = {
        {"/older", test::make_msi(dir.path(), "older.msi", "0.1.12", build::UPGRADE_CODE), false},
        {"/product",
         test::make_msi(dir.path(), "other.msi", "0.1.13", "3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55"),
         false},
        {"/ours", test::make_msi(dir.path(), "ours.msi", "0.1.13", build::UPGRADE_CODE), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const std::string bytes = test::read_file(c.package);
        server.get(c.prefix + PACKAGE_PATH,
                   [bytes](const httplib::Request&, httplib::Response& response) {
                       response.set_content(bytes, "application/x-msi");
                   });
        StagingOptions here = options;
        here.site.origin = server.origin() + c.prefix;
        if (c.staged) {
            const auto staging = prepare_update(release_for(bytes), here);
            EXPECT_EQ(test::read_file(staging / "Korvalt-Sync-0.1.13-Windows-x64.msi"), bytes);
            continue;
        }
        try {
            prepare_update(release_for(bytes), here);
            ADD_FAILURE() << "staged";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), NOT_THE_ANNOUNCED_RELEASE);
        }
        EXPECT_TRUE(names_in(updates()).empty());
    }
}

// A signed program stages only packages signed by its own publisher, checked once the
// digest matched; anything else is refused like a wrong digest, leaving no folder. So
// is every package when the build's accepted identities do not parse: the parser's
// text, not a failure where the options were made.
// The signatures are verified by the Linux stand-in (tests/updates/signing_kit.hpp).
TEST_F(Staging, ASignedProgramStagesOnlyItsPublishersPackages) {
    const auto& kit = test::signed_packages();
    options.publisher = test::standin_check(test::signed_program(kit.ours), kit.authority);
    const auto serve_at = [&](const std::string& prefix, const std::filesystem::path& file) {
        server.get(
            prefix + PACKAGE_PATH,
            [body = test::read_file(file)](const httplib::Request&, httplib::Response& response) {
                response.set_content(body, "application/x-msi");
            });
        return test::read_file(file);
    };
    const struct {
        std::string prefix;
        std::filesystem::path package;
        std::string accepted = {};
        std::string message = NOT_FROM_PUBLISHER;
    } refused[] = {
        {"/unsigned", kit.unsigned_msi},
        {"/other", kit.other_msi},
        {"/impostor", kit.impostor_msi},
        {"/changed", kit.changed_msi},
        {"/locality", kit.with_locality_msi},
        {"/setting", kit.ours_msi, "CN=Korvalt,O=Korvalt,OU",
         "Éditeur accepté invalide : CN=Korvalt,O=Korvalt,OU"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.prefix);
        const std::string bytes = serve_at(c.prefix, c.package);
        StagingOptions here = options;
        here.site.origin = server.origin() + c.prefix;
        here.publisher.accepted = c.accepted;
        try {
            prepare_update(release_for(bytes), here);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_TRUE(names_in(updates()).empty());
    }

    // The digest comes first: a package of the wrong publisher that also fails its
    // digest is reported as a broken download.
    const std::string other = serve_at("/both", kit.other_msi);
    StagingOptions both = options;
    both.site.origin = server.origin() + "/both";
    Json wrong_digest = release_for(other);
    wrong_digest["sha256"] = sha256_hex("autre chose");
    try {
        prepare_update(wrong_digest, both);
        ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Le téléchargement est incomplet ou son empreinte est incorrecte. Réessayez.");
    }

    const std::string ours = serve_at("", kit.ours_msi);
    const auto staging = prepare_update(release_for(ours), options);
    EXPECT_EQ(test::read_file(staging / "Korvalt-Sync-0.1.13-Windows-x64.msi"), ours);
    EXPECT_EQ(names_in(updates()), std::set<std::string>{staging.filename().string()});
}

TEST_F(Staging, AnUpdaterCopyThatCannotBeMadeRemovesTheFolder) {
    serve(package);
    options.program = dir / "absent.exe";
    EXPECT_THROW(prepare_update(release_for(package), options), MissingFileError);
    EXPECT_TRUE(names_in(updates()).empty());
}

TEST_F(Staging, AReleasePublishedInTheReferenceService) {
    const auto releases = dir / "versions";
    test::write_file(releases / "Korvalt-Sync-0.1.13-Windows-x64.msi", package);
    service::ServiceOptions service_options;
    service_options.releases_dir = releases;
    service::ReferenceService service(service_options);
    options.site.origin = service.origin();

    const auto release = check_release(options.site);
    ASSERT_TRUE(release);
    EXPECT_EQ(*release, release_for(package));
    const auto staging = prepare_update(*release, options);
    EXPECT_EQ(test::read_file(staging / "Korvalt-Sync-0.1.13-Windows-x64.msi"), package);
}

TEST_F(Staging, TheUpdaterCopyGetsExactlyFourArguments) {
    serve(package);
    options.program = test::built::PROCESS_PROBE_EXE;
    const auto staging = prepare_update(release_for(package), options);
    ASSERT_NE(path_text(staging).find(' '), std::string::npos);
    // A descriptor of ours without close-on-exec: the updater copy must not get it.
    const int leak = ::open("/dev/zero", O_RDONLY);
    launch_update(staging);
    ::close(leak);

    const auto report = test::probe_report(staging);
    ASSERT_TRUE(report.is_object());
    // This process, by its id and start time.
    const auto start = platform::process_start_time(::getpid());
    ASSERT_TRUE(start.has_value());
    const std::string self = std::to_string(::getpid()) + ":" + std::to_string(*start);
    EXPECT_EQ(report["args"],
              nlohmann::json::array({"--apply-update", path_text(staging), self, self}));
    EXPECT_EQ(report["fds"],
              nlohmann::json::parse(R"({"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"})"));
    EXPECT_EQ(report["sid"], report["pid"]);  // no terminal and no process group of ours
}

TEST_F(Staging, ALaunchThatCannotStartIsAnOsError) {
    EXPECT_THROW(launch_update(dir / "updates" / "release-absent0"), OsError);
}

}  // namespace
}  // namespace korvalt::updates
