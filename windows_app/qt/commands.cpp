/*
 * Creates the shared actions and ties buttons to them. State flows from action to button, clicks
 * flow from button to action, so code changes the action and leaves the button alone.
 */
#include "windows_app/qt/commands.hpp"

namespace korvalt::desktop {

Commands make_commands(QObject* owner) {
    auto action = [owner](const char* name, const QString& text) {
        auto* made = new QAction(text, owner);
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    // The order must match the fields of Commands, which are filled by position.
    return {action("show", QStringLiteral("Afficher Korvalt Sync")),
            action("connect", QStringLiteral("Connecter Discord")),
            action("ranked", QStringLiteral("Classé")), action("quit", QStringLiteral("Quitter")),
            action("report", QStringLiteral("Rapport de diagnostic…"))};
}

void drive(ThemedButton* button, QAction* action) {
    const auto follow = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    // The signal below tells only of later changes, so the present state is copied once here.
    follow();
    QObject::connect(action, &QAction::changed, button, follow);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

}  // namespace korvalt::desktop
