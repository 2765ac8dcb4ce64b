#include "windows_app/qt/entry.hpp"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "journal/journal.hpp"
#include "platform/crash_report.hpp"
#include "platform/errors.hpp"
#include "platform/instance.hpp"
#include "platform/program.hpp"
#include "platform/start_failure.hpp"
#include "platform/startup.hpp"
#include "platform/system_info.hpp"
#include "sync/build_config.hpp"
#include "sync/diagnostics.hpp"
#include "sync/paths.hpp"
#include "updates/apply.hpp"
#include "updates/staging.hpp"
#include "windows_app/qt/app.hpp"
#include "windows_app/qt/diagnostics.hpp"
#include "windows_app/qt/dialogs.hpp"
#include "windows_app/qt/environment.hpp"

namespace korvalt::desktop {
namespace {

void report_failure(const char* message) {
    std::fprintf(stderr, "Korvalt Sync · %s\n", message);
    std::fflush(stderr);
}

// The journal and the crash reports of one program of ours, `name`, in `data_dir`.
void keep_records(const std::filesystem::path& data_dir, const char* name) {
    journal::open(data_dir, name);
    try {
        platform::install_crash_reports(data_dir / CRASHES_FOLDER, name, build::VERSION);
    } catch (const OsError& error) {
        journal::warning("démarrage", "pas de rapports de plantage : {}", error.what());
    }
}

int apply_update(const CommandLine& command) {
    keep_records(updates::ApplyOptions::default_data_dir(), UPDATER_JOURNAL);
    journal::info("démarrage", "Korvalt Sync {} ({}), mode de mise à jour · {} · {}{}",
                  build::VERSION, build::BUILD, platform::system_description(),
                  platform::architecture(),
                  platform::elevated() ? " · droits d’administrateur" : "");
    journal_data_dir_choice(updates::ApplyOptions::default_data_dir());
    // Without a known Startup folder the shortcut steps are simply skipped: that must
    // not keep the update from being installed.
    std::optional<std::filesystem::path> startup;
    try {
        startup = platform::startup_shortcut();
    } catch (const OsError&) {
    }
    updates::apply_update(std::filesystem::u8path(command.staging), command.processes, startup);
    return 0;
}

int smoke_test(int& argc, char** argv) {
    QApplication application(argc, argv);
    auto window = std::make_unique<QWidget>();
    window->hide();
    return 0;
}

// Ends the process without running destructors of static objects or exit handlers,
// once every stream we wrote to is flushed.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

int run_desktop(int& argc, char** argv, bool background,
                const std::function<Environment()>& environment) {
    platform::Instance instance(background);
    if (!instance.primary()) return 0;  // the guard has asked the first instance to show

    // Only the first instance keeps records: a later start asks it to show and ends.
    Environment env = environment();
    keep_records(env.data_dir, DESKTOP_JOURNAL);
    journal_toolkit_messages();
    QApplication application(argc, argv);
    journal_start(env, background);
    journal_data_dir_choice(env.data_dir);
    install_toolkit_translations(application);
    // Only the controller decides when the program ends: hiding the main window or
    // closing a message box while it is hidden must not end it.
    application.setQuitOnLastWindowClosed(false);
    QPointer<QWidget> root = new QWidget;
    root->setObjectName("korvalt-main");
    QObject::connect(root, &QObject::destroyed, &application, &QCoreApplication::quit);
    {
        App app(root, instance, background, std::move(env));
        if (!background && !app.has_quit()) root->show();
        application.exec();
    }
    delete root.data();
    instance.close();
    return 0;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine command;
    if (args.size() == 5 && args[1] == "--apply-update") {
        command.mode = CommandLine::Mode::update;
        command.staging = args[2];
        command.processes = {updates::parse_process_argument(args[3]),
                             updates::parse_process_argument(args[4])};
        return command;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--smoke-test") command.mode = CommandLine::Mode::smoke_test;
        if (args[i] == "--background") command.background = true;
    }
    return command;
}

int main_entry(int argc, char** argv, const std::function<Environment()>& environment) {
    // Updater mode shows nothing and asks nothing: its failures are its exit status.
    bool windowed = false;
    try {
        const auto args = platform::arguments(argc, argv);
        windowed = !(args.size() == 5 && args[1] == "--apply-update");
        const CommandLine command = parse_command_line(args);
        windowed = command.mode == CommandLine::Mode::desktop;
        switch (command.mode) {
            case CommandLine::Mode::update:
                return apply_update(command);
            case CommandLine::Mode::smoke_test:
                return smoke_test(argc, argv);
            case CommandLine::Mode::desktop:
                end_process(run_desktop(argc, argv, command.background, environment));
        }
    } catch (const std::exception& failure) {
        journal::error("arrêt", "échec au démarrage : {}", failure.what());
        report_failure(failure.what());
        // The logon start and a start from the Start menu have no console: without
        // the box the program would just not be there.
        if (windowed) platform::show_start_failure(failure.what());
    }
    return 1;
}

}  // namespace korvalt::desktop
