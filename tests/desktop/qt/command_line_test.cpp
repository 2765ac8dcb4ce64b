// Which mode each command line selects.
#include <QTest>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "updates/staging.hpp"
#include "windows_app/qt/entry.hpp"

using korvalt::desktop::CommandLine;
using korvalt::desktop::parse_command_line;
using Args = std::vector<std::string>;
using Mode = CommandLine::Mode;

// The test tables store each cell as a QVariant, so addColumn and QFETCH need both types known to
// Qt's meta-type system before the class uses them.
Q_DECLARE_METATYPE(Args)
Q_DECLARE_METATYPE(CommandLine::Mode)

class CommandLineTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test pairs this table with modes() by the _data suffix and runs modes() once per row. The
    // program's own name comes first in every row.
    void modes_data() {
        QTest::addColumn<Args>("args");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("background");
        QTest::newRow("nothing") << Args{"KorvaltSync"} << Mode::desktop << false;
        QTest::newRow("background") << Args{"KorvaltSync", "--background"} << Mode::desktop << true;
        QTest::newRow("background among others")
            << Args{"KorvaltSync", "x", "--background", "y"} << Mode::desktop << true;
        QTest::newRow("smoke test")
            << Args{"KorvaltSync", "--smoke-test"} << Mode::smoke_test << false;
        // The background flag is still expected to be true, so winning the mode must not stop the
        // other flag from being read.
        QTest::newRow("smoke test wins over background")
            << Args{"KorvaltSync", "--background", "--smoke-test"} << Mode::smoke_test << true;
        QTest::newRow("updater") << Args{"KorvaltSync", "--apply-update", "C:/s", "12", "7"}
                                 << Mode::update << false;
        // The updater mode takes exactly five elements: program, flag, folder and two processes.
        // With four or six the line falls back to the desktop mode.
        QTest::newRow("update flag with two more")
            << Args{"KorvaltSync", "--apply-update", "C:/s", "12"} << Mode::desktop << false;
        QTest::newRow("update flag with four more")
            << Args{"KorvaltSync", "--apply-update", "C:/s", "12", "7", "--background"}
            << Mode::desktop << true;
        QTest::newRow("update flag not first")
            << Args{"KorvaltSync", "C:/s", "--apply-update", "12", "7"} << Mode::desktop << false;
        // Here "--smoke-test" stands in the folder's place and is taken as its value.
        QTest::newRow("updater ignores the other flags")
            << Args{"KorvaltSync", "--apply-update", "--smoke-test", "1", "2"} << Mode::update
            << false;
    }
    void modes() {
        QFETCH(Args, args);
        QFETCH(Mode, mode);
        QFETCH(bool, background);
        const CommandLine command = parse_command_line(args);
        QCOMPARE(command.mode, mode);
        // The background value in the updater rows is not compared.
        if (mode != Mode::update) QCOMPARE(command.background, background);
    }

    void updater_arguments() {
        // Leading zeros stay decimal: "0042" gives 42. The second argument splits at the colon
        // into id 7 and its start time.
        const CommandLine command = parse_command_line(
            {"KorvaltSync", "--apply-update", "C:/u/release-ab12", "0042", "7:133987654321000000"});
        QCOMPARE(command.staging, std::string("C:/u/release-ab12"));
        // An older version hands over the id alone; this one, its start time too.
        QVERIFY(command.processes == (std::vector<korvalt::platform::ProcessTag>{
                                         {42, std::nullopt}, {7, 133987654321000000U}}));
        // What this version writes, it reads.
        for (const korvalt::platform::ProcessTag& tag : command.processes)
            QVERIFY(korvalt::updates::parse_process_argument(
                        korvalt::updates::process_argument(tag)) == tag);
    }

    void malformed_process_id_data() {
        QTest::addColumn<QString>("id");
        for (const char* id :
             {"", "12a", "-3", "+3", " 3", "1.5", "0x10", "99999999999999999999", "12:", ":12",
              "12:x", "12:-1", "12:3:4", "12 :3", "12:99999999999999999999"}) {
            // Each text also names its row, so a failure shows the input that caused it.
            QTest::newRow(id) << QString(id);
        }
    }
    void malformed_process_id() {
        QFETCH(QString, id);
        // Five elements select the updater mode, and the first process is valid, so the exception
        // has to come from the second.
        QVERIFY_THROWS_EXCEPTION(
            korvalt::ValueError,
            parse_command_line({"KorvaltSync", "--apply-update", "s", "1", id.toStdString()}));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
