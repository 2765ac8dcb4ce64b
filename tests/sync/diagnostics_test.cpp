// The diagnostics report as a player would share it: what it says of this computer,
// the end of each journal, the home folder hidden on every line, and no token.
#include "sync/diagnostics.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "journal/journal.hpp"
#include "sync/device_token.hpp"
#include "sync/paths.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(DiagnosticsReport, HidesTheHomeFolderWhereverItIsWritten) {
    const struct {
        const char* text;
        const char* home;
        const char* shown;
    } cases[] = {
        {"Dossier : /home/hélène/.local/share/Korvalt", "/home/hélène",
         "Dossier : ~/.local/share/Korvalt"},
        {"a /home/hélène/x b /home/hélène/y", "/home/hélène/", "a ~/x b ~/y"},
        {"/srv/jeux/_forever_", "/home/hélène", "/srv/jeux/_forever_"},
        // A home at the root would hide every path: it is left alone.
        {"/home/x", "/", "/home/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_home_hidden(c.text, fs::u8path(c.home), "~"), c.shown) << c.text;
}

class Report : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(save_, "KorvaltDB = { contenu_de_la_sauvegarde = 1 }\n");
        token_ = *device_token(server_.origin(), path_text(save_), false, true, data_);
        // The service knows the device by its token.
        server_.get("/api/me", [this](const httplib::Request& request, httplib::Response& reply) {
            const bool known =
                known_ && request.get_header_value("Authorization") == "Bearer " + token_;
            reply.status = known ? 200 : 401;
            reply.set_content(R"({"ratings": []})", "application/json");
        });
    }
    void TearDown() override { journal::close(); }

    ReportFacts facts() const {
        ReportFacts facts;
        facts.server = server_.origin();
        facts.data_dir = data_;
        facts.wow = wow_;
        facts.save = save_;
        return facts;
    }

    test::LoopbackServer server_;
    std::atomic<bool> known_{true};
    TempDir dir_;
    ScopedEnv home_{"HOME", dir_.path().c_str()};
    ScopedEnv no_proxy_{"https_proxy", nullptr};
    ScopedEnv no_all_proxy_{"all_proxy", nullptr};
    fs::path data_ = dir_ / ".local/share/Korvalt";
    fs::path wow_ = dir_ / "Jeux/World of Warcraft/_forever_";
    fs::path save_ = wow_ / "WTF/Account/HELENE/SavedVariables/Korvalt.lua";
    std::string token_;
};

TEST_F(Report, SaysWhatSupportNeedsWithTheHomeHidden) {
    ASSERT_TRUE(journal::open(data_, DESKTOP_JOURNAL));
    journal::info("sync", "synchronisation de {} avec {}", path_text(save_), server_.origin());
    journal::info("mise à jour", "recherche : 0.1.12 publiée, pas plus récente");
    journal::info("sync", "sauvegarde envoyée et confirmée : 47 octets en 12 ms");
    journal::info("classé", "fenêtre ouverte");
    journal::close();
    write_file(data_ / CRASHES_FOLDER / "crash-01766000000-42.txt", "rapport de plantage");

    const std::string report = diagnostics_report(facts());
    const auto has = [&report](const std::string& text) {
        return report.find(text) != std::string::npos;
    };
    EXPECT_TRUE(has("Dossier de données : ~/.local/share/Korvalt\n")) << report;
    EXPECT_TRUE(has("Dossier du jeu : ~/Jeux/World of Warcraft/_forever_\n")) << report;
    EXPECT_TRUE(has("Appareil associé : oui (confirmé par le service)\n")) << report;
    EXPECT_TRUE(has("Dernière synchronisation : 20")) << report;
    EXPECT_TRUE(has(" info sync: sauvegarde envoyée et confirmée : 47 octets en 12 ms\n"))
        << report;
    EXPECT_TRUE(has("Dernière recherche de mise à jour : 20")) << report;
    EXPECT_TRUE(has("Proxy : aucun\n")) << report;
    EXPECT_TRUE(has("Client HTTPS : libcurl ")) << report;
    EXPECT_TRUE(has("Rapports de plantage : 1 (crash-01766000000-42.txt) dans ~/")) << report;
    EXPECT_TRUE(has("Journal KorvaltSync.log (ses 4 dernières lignes) :\n")) << report;
    EXPECT_TRUE(has("sync: synchronisation de ~/Jeux/")) << report;
    // Nothing of the player's own: no home, no token, no save.
    EXPECT_FALSE(has(dir_.path().string())) << report;
    EXPECT_FALSE(has(token_)) << report;
    EXPECT_FALSE(has("contenu_de_la_sauvegarde")) << report;
}

TEST_F(Report, SaysWhetherTheServiceKnowsTheDevice) {
    const auto said = [](const ReportFacts& facts) {
        const std::string report = diagnostics_report(facts);
        const auto at = report.find("Appareil associé : ");
        return at == std::string::npos ? report : report.substr(at, report.find('\n', at) - at);
    };
    auto other = facts();
    other.save = wow_ / "WTF/Account/AUTRE/SavedVariables/Korvalt.lua";
    EXPECT_EQ(said(other), "Appareil associé : non (aucun jeton d’appareil pour cette sauvegarde)");
    // A token the service does not know (answered 401).
    known_ = false;
    EXPECT_EQ(said(facts()),
              "Appareil associé : non (le service ne connaît pas ce jeton d’appareil)");
    // A service out of reach: the report waits a few seconds at most and says so.
    auto unreachable = facts();
    {
        test::LoopbackServer gone;
        unreachable.server = gone.origin();
    }
    ASSERT_TRUE(device_token(unreachable.server, path_text(save_), false, true, data_));
    EXPECT_TRUE(
        said(unreachable)
            .starts_with("Appareil associé : inconnu (jeton présent, service injoignable : "))
        << said(unreachable);
}

TEST_F(Report, WithoutASaveNorAJournal) {
    auto unpaired = facts();
    unpaired.save.reset();
    const std::string report = diagnostics_report(unpaired);
    EXPECT_NE(report.find("Sauvegarde : aucune choisie\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Appareil associé : non (aucune sauvegarde choisie)\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Dernière synchronisation : aucune au journal\n"), std::string::npos);
    EXPECT_NE(report.find("Rapports de plantage : aucun\n"), std::string::npos);
    EXPECT_EQ(report.find("Journal "), std::string::npos) << report;
}

TEST_F(Report, EachCrashIsToldOnce) {
    const fs::path crashes = data_ / CRASHES_FOLDER;
    EXPECT_TRUE(untold_crashes(data_).empty());
    write_file(crashes / "crash-01766000000-42.txt", "un");
    write_file(crashes / "crash-01766000100-43.txt", "deux");
    EXPECT_EQ(untold_crashes(data_).size(), 2u);
    told_of_crashes(data_);
    EXPECT_TRUE(untold_crashes(data_).empty());
    write_file(crashes / "crash-01766000200-44.txt", "trois");
    const auto untold = untold_crashes(data_);
    ASSERT_EQ(untold.size(), 1u);
    EXPECT_EQ(untold[0].filename(), "crash-01766000200-44.txt");
}

}  // namespace
}  // namespace korvalt
