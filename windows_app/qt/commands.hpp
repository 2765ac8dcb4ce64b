// The program's commands that the main window's buttons and the notification area's
// menu both offer: one action each holds the text and the enabled state and runs the
// command, so that a button and its menu item never say or do different things.
#pragma once

#include <QAction>
#include <QObject>

#include "windows_app/qt/themed_widgets.hpp"

namespace korvalt::desktop {

struct Commands {
    QAction* show = nullptr;     // « Afficher Korvalt Sync » (the menu only)
    QAction* connect = nullptr;  // « Connecter Discord » or « Suspendre »
    QAction* ranked = nullptr;   // « Classé »
    QAction* quit = nullptr;     // « Quitter »
    QAction* report = nullptr;   // « Rapport de diagnostic… »
};

// The actions, owned by `owner`, with the texts they start with.
Commands make_commands(QObject* owner);

// From now on `button` shows the text and the enabled state of `action`, and a click
// on it (or Return on it) triggers the action.
void drive(ThemedButton* button, QAction* action);

}  // namespace korvalt::desktop
