#include "windows_app/qt/logon_option.hpp"

#include "platform/errors.hpp"
#include "platform/program.hpp"
#include "platform/startup.hpp"
#include "windows_app/logic/worker.hpp"

namespace korvalt::desktop {

LogonOption::LogonOption(ThemedCheckBox* box, ObservableBool& value, ObservableText& status,
                         bool packaged, std::shared_ptr<EventQueue> events, EventPump& pump)
    : value_(value), status_(status), events_(std::move(events)) {
    value_.set(platform::startup_enabled());
    value_.bind(box);
    box->setEnabled(packaged);
    connect(box, &QCheckBox::clicked, this, &LogonOption::change);
    pump.on(STARTUP_CHANGED,
            [this](const std::optional<std::string>& failure) { changed(failure); });
}

void LogonOption::change() {
    // PowerShell may take seconds to write the shortcut: it runs beside the window,
    // which keeps answering. The box stays enabled, so the focus stays where the user
    // put it, but toggles are ignored until the outcome is known.
    if (writing_) {
        value_.set(*writing_);
        return;
    }
    writing_ = value_.get();
    start_worker([events = events_, create = value_.get()] {
        std::optional<std::string> failure;
        run_reporting(
            [create] {
                if (create) {
                    platform::create_startup_shortcut(platform::program_path());
                } else {
                    platform::remove_startup_shortcut();
                }
            },
            OS_ERRORS | PROCESS_ERRORS | RUNTIME_ERRORS | VALUE_ERRORS,
            [&](const std::string& message) { failure = message; });
        events->post(STARTUP_CHANGED, failure);
    });
}

void LogonOption::changed(const std::optional<std::string>& failure) {
    writing_.reset();
    if (!failure) return;
    value_.set(platform::startup_enabled());
    status_.set(QStringLiteral("Impossible de modifier le démarrage automatique. %1")
                    .arg(QString::fromStdString(*failure)));
}

}  // namespace korvalt::desktop
