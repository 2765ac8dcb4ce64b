/*
 * Runs find_save against account folders built in a temporary directory, then compares either the
 * path it returns or the text of the ValueError it throws. Without a provided path, the search
 * prefers accounts whose save exists, falls back to a lone account without one, and refuses
 * whatever is ambiguous or absent. A provided path takes the place of the search: it is resolved
 * first and must then end in the exact names SavedVariables/Korvalt.lua.
 */
#include "sync/save_discovery.hpp"

#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "sync/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

class SaveDiscovery : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path wow = dir / "_forever_";

    // Creates the folder but no Korvalt.lua, so calling it alone gives an account without a save.
    std::filesystem::path saved_variables(const std::string& account) {
        auto folder = wow / "WTF" / "Account" / account / "SavedVariables";
        std::filesystem::create_directories(folder);
        return folder;
    }
    std::filesystem::path add_save(const std::string& account) {
        auto save = saved_variables(account) / "Korvalt.lua";
        test::write_file(save, "KorvaltDB = {}\n");
        return save;
    }
    // Returns the refusal as text so that tests can compare whole messages. "(accepted)" stands
    // for no exception, and an exception of another type escapes and fails the test.
    std::string refusal(const std::optional<std::filesystem::path>& provided = std::nullopt) {
        try {
            find_save(wow, provided);
        } catch (const ValueError& error) {
            return error.what();
        }
        return "(accepted)";
    }
};

TEST_F(SaveDiscovery, OneSaveIsFound) {
    auto save = add_save("PLAYER");
    EXPECT_EQ(find_save(wow), save);
}

TEST_F(SaveDiscovery, ASaveWinsOverAnAccountWithoutOne) {
    // AAA sorts before ZZZ, so taking the first account by name would give the wrong answer here.
    saved_variables("AAA");
    auto save = add_save("ZZZ");
    EXPECT_EQ(find_save(wow), save);
}

TEST_F(SaveDiscovery, OneAccountWithoutSaveGivesTheSaveToBe) {
    auto folder = saved_variables("PLAYER");
    EXPECT_EQ(find_save(wow), folder / "Korvalt.lua");
}

TEST_F(SaveDiscovery, SeveralSavesAreListedInOrder) {
    // Created in reverse, so the expected order cannot come from the order of creation.
    auto second = add_save("b-account");
    auto first = add_save("a-account");
    saved_variables("c-without-save");
    EXPECT_EQ(refusal(),
              "Plusieurs comptes WoW trouvés. Utilisez --save avec le bon fichier.\n  \"" +
                  path_text(first) + "\"\n  \"" + path_text(second) + "\"");
}

TEST_F(SaveDiscovery, SeveralAccountsWithoutSaveAreRefused) {
    saved_variables("A");
    saved_variables("B");
    EXPECT_EQ(refusal(),
              "Plusieurs comptes WoW trouvés. Utilisez --save avec le fichier Korvalt.lua du bon "
              "compte.");
}

TEST_F(SaveDiscovery, NoAccountIsRefused) {
    const std::string message =
        "Compte WoW introuvable. Vérifiez le dossier _forever_ ou ouvrez le jeu une première fois.";
    EXPECT_EQ(refusal(), message);  // the game folder does not even exist
    // Neither account counts: PLAYER has no SavedVariables, and OTHER has a file of that name.
    std::filesystem::create_directories(wow / "WTF" / "Account" / "PLAYER");
    test::write_file(wow / "WTF" / "Account" / "OTHER" / "SavedVariables", "a file, not a folder");
    EXPECT_EQ(refusal(), message);
}

TEST_F(SaveDiscovery, AProvidedPathMustNameSavedVariablesKorvaltLua) {
    const std::string message = "--save doit pointer vers SavedVariables/Korvalt.lua.";
    auto real = add_save("PLAYER");
    test::write_file(dir / "SavedVariables" / "Other.lua", "x");
    test::write_file(dir / "Saved" / "Korvalt.lua", "x");
    // These two files exist, so it is their names that are refused, not their absence. The next
    // two differ from the rule only by case.
    EXPECT_EQ(refusal(dir / "SavedVariables" / "Other.lua"), message);
    EXPECT_EQ(refusal(dir / "Saved" / "Korvalt.lua"), message);
    // A folder that is not there: on Windows an existing one would resolve to its own name.
    EXPECT_EQ(refusal(dir / "ailleurs" / "savedvariables" / "Korvalt.lua"), message);
    EXPECT_EQ(refusal(dir / "SavedVariables" / "korvalt.lua"), message);
    EXPECT_EQ(find_save(wow, real), real);
}

TEST_F(SaveDiscovery, AProvidedPathIsResolvedAndNeedNotExist) {
    test::ScopedEnv home("HOME", dir.path().string().c_str());
    add_save("ONE");
    add_save("TWO");  // no search is made: several accounts do not matter
    const auto expected = dir / "elsewhere" / "SavedVariables" / "Korvalt.lua";
    // The home sign is expanded and "x/.." removed, although neither "elsewhere" nor "x" exists.
    EXPECT_EQ(find_save(wow, std::filesystem::path("~/elsewhere/x/../SavedVariables/Korvalt.lua")),
              expected);
    std::filesystem::create_directories(dir / "real" / "SavedVariables");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    // The link is followed even though the last name, Korvalt.lua, is not on disk.
    EXPECT_EQ(find_save(wow, dir / "link" / "SavedVariables" / "Korvalt.lua"),
              dir / "real" / "SavedVariables" / "Korvalt.lua");
}

}  // namespace
}  // namespace korvalt
