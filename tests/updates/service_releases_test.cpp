// What the reference service publishes for the self-update: the newest release's
// description and its packages, from a releases folder, through real requests.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/errors.hpp"
#include "service/command_line.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/http.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::service {
namespace {

using test::TempDir;

// GoogleTest builds a new fixture object for each test, so no test sees packages left by another.
// The folder path is computed from the temporary directory, which must therefore stay declared
// before it.
class PublishedReleases : public testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path releases = dir / "versions";
    Opener opener;

    // The folder has to exist before a service is built on it: the constructor throws for a
    // missing one, as the last fixture test checks.
    void SetUp() override { std::filesystem::create_directories(releases); }

    std::unique_ptr<ReferenceService> start(std::uint64_t rate = 0) {
        ServiceOptions options;
        options.releases_dir = releases;
        options.download_rate = rate;
        return std::make_unique<ReferenceService>(options);
    }
    std::string get(const ReferenceService& service, const std::string& path) {
        return opener.fetch(HttpRequest{service.origin() + path, {}, std::nullopt});
    }
    // The opener reports a refusal by throwing, so 200 here means only that the fetch returned. An
    // exception of another type passes through and fails the test.
    int status_of(const ReferenceService& service, const std::string& path) {
        try {
            get(service, path);
            return 200;
        } catch (const HttpStatusError& error) {
            return error.status();
        }
    }
};

TEST_F(PublishedReleases, TheNewestPackageWithItsRealSizeAndDigest) {
    test::write_file(releases / "Korvalt-Sync-0.1.9-Windows-x64.msi", "ancienne");
    test::write_file(releases / "Korvalt-Sync-0.2.0-Windows-x64.msi", "la plus récente");
    test::write_file(releases / "Korvalt-Sync-0.1.13-Windows-x64.msi", "récente");
    // Two number parts are not a version here; read as one, 9.9 would beat 0.2.0.
    test::write_file(releases / "Korvalt-Sync-9.9-Windows-x64.msi", "pas une version");
    test::write_file(releases / "notes.txt", "rien");
    // This name carries the highest version of all, but belongs to a directory, which must not be
    // offered as a package.
    std::filesystem::create_directories(releases / "Korvalt-Sync-10.0.0-Windows-x64.msi");
    const auto service = start();

    const std::string body = get(*service, "/api/updates/windows");
    // Comparing the whole text also fixes the member order and the absence of spaces. The size
    // counts bytes, not characters: 15 characters with one two-byte é give 16.
    EXPECT_EQ(body, R"({"version":"0.2.0","path":"/downloads/Korvalt-Sync-0.2.0-Windows-x64.msi",)"
                    R"("sha256":")" +
                        sha256_hex("la plus récente") + R"(","size":)" +
                        std::to_string(std::string("la plus récente").size()) + "}");
    EXPECT_EQ(get(*service, "/downloads/Korvalt-Sync-0.2.0-Windows-x64.msi"), "la plus récente");

    // A package replaced under the same name is described anew.
    test::write_file(releases / "Korvalt-Sync-0.2.0-Windows-x64.msi", "remplacée, plus longue");
    // The same running service answers, so a digest remembered from the first request by name
    // alone would fail here.
    EXPECT_NE(get(*service, "/api/updates/windows").find(sha256_hex("remplacée, plus longue")),
              std::string::npos);
}

TEST_F(PublishedReleases, ALimitedRateSlowsTheDownloadDownOnly) {
    std::string package(300000, 'p');
    package[123456] = 'q';
    test::write_file(releases / "Korvalt-Sync-0.1.13-Windows-x64.msi", package);
    const auto service = start(1000000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get(*service, "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi"), package);
    // 300,000 bytes at a million a second: at least the 0.3 s the rate asks for.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
}

TEST_F(PublishedReleases, AStoredDescriptionIsServedAsStored) {
    test::write_file(releases / "Korvalt-Sync-0.1.13-Windows-x64.msi", "paquet");
    // The text is deliberately broken JSON with an unusual number and a final newline, so parsing
    // and rewriting it could not give back the same bytes.
    const std::string stored = "{\"version\": \"0.1.13\", \"size\": 1e3, \"cassé\": [}\n";
    test::write_file(releases / "Korvalt-Sync-0.1.14-Windows-x64.json", stored);
    const auto service = start();
    EXPECT_EQ(get(*service, "/api/updates/windows"), stored);
    // Its package does not exist: the download is refused.
    EXPECT_EQ(status_of(*service, "/downloads/Korvalt-Sync-0.1.14-Windows-x64.msi"), 404);
}

TEST_F(PublishedReleases, LargePackagesAndOnlyFilesOfTheFolder) {
    // The extra 7 bytes leave a partial last block for any power-of-two block size.
    std::string large(5 * 1048576 + 7, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two, so a block that is
    // skipped or sent twice shows up in the comparison.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
    test::write_file(releases / "Korvalt-Sync-0.1.13-Windows-x64.msi", large);
    test::write_file(releases / ".cachée", "non");
    test::write_file(dir / "secret", "non");
    std::filesystem::create_directories(releases / "sous-dossier");
    const auto service = start();
    EXPECT_EQ(get(*service, "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi"), large);
    // Apart from the absent file, these name things that exist on disk, so 404 means refused, not
    // missing. Decoded, %2E is a dot and %2F a slash, so two of them spell the way up to the file
    // beside the folder.
    for (const char* path :
         {"/downloads/absent.msi", "/downloads/.cachée", "/downloads/..%2Fsecret",
          "/downloads/%2E%2E%2Fsecret", "/downloads/sous-dossier", "/downloads/"}) {
        EXPECT_EQ(status_of(*service, path), 404) << path;
    }
}

TEST_F(PublishedReleases, NothingPublished) {
    const auto empty = start();
    EXPECT_EQ(status_of(*empty, "/api/updates/windows"), 404);
    ReferenceService without_folder;
    EXPECT_EQ(status_of(without_folder, "/api/updates/windows"), 404);
    EXPECT_EQ(status_of(without_folder, "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi"), 404);
    ServiceOptions missing;
    missing.releases_dir = dir / "absent";
    // The braces matter: with parentheses the statement would declare a new default-built service
    // named missing, and nothing would be thrown.
    EXPECT_THROW(ReferenceService{missing}, OsError);
}

TEST(ServiceCommandLineReleases, TheReleasesFolderOption) {
    EXPECT_EQ(parse_command_line({"--releases", "/srv/versions"}).options.releases_dir,
              std::filesystem::path("/srv/versions"));
    EXPECT_EQ(parse_command_line({"--releases=v"}).options.releases_dir,
              std::filesystem::path("v"));
    // Without the option the value stays unset, which differs from an empty path.
    EXPECT_FALSE(parse_command_line({}).options.releases_dir);
    EXPECT_THROW(parse_command_line({"--releases"}), UsageError);
}

}  // namespace
}  // namespace korvalt::service
