// The logon option: the check box "Démarrer en arrière-plan à l’ouverture de Windows"
// and the shortcut it creates or removes beside the window, on a worker. Its state is
// only whether the shortcut file is there.
#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "windows_app/qt/event_pump.hpp"
#include "windows_app/qt/observable.hpp"
#include "windows_app/qt/themed_widgets.hpp"

namespace korvalt::desktop {

// The outcome of a change of the option: absent on success, else the failure's text.
inline constexpr EventKind<std::optional<std::string>> STARTUP_CHANGED{"startup"};

class LogonOption : public QObject {
    Q_OBJECT
  public:
    // Binds `box` to `value`, which takes the shortcut's presence now; the box can be
    // changed only in packaged mode. Failures go to the status line `status`.
    LogonOption(ThemedCheckBox* box, ObservableBool& value, ObservableText& status, bool packaged,
                std::shared_ptr<EventQueue> events, EventPump& pump);

    // The box's action, after the box has changed its value.
    void change();
    // Whether a change is still being written.
    bool changing() const { return writing_.has_value(); }

  private:
    void changed(const std::optional<std::string>& failure);

    ObservableBool& value_;
    ObservableText& status_;
    std::shared_ptr<EventQueue> events_;
    // The value being written, while the write runs.
    std::optional<bool> writing_;
};

}  // namespace korvalt::desktop
