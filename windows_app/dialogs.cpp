/*
 * Implements the program's message, question and folder dialogs with Qt's static helpers, each of
 * which blocks its caller until the user has answered.
 */
#include "windows_app/dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace korvalt::desktop {

void ToolkitDialogs::information(QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::information(owner, title, text);
}

bool ToolkitDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
    // Yes is the default button; any result other than Yes, such as dismissing the box, counts as
    // a refusal.
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> ToolkitDialogs::choose_directory(QWidget* owner, const QString& title,
                                                        const QString& start) {
    QString chosen = QFileDialog::getExistingDirectory(owner, title, start);
    // Qt returns an empty string when the user cancels.
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

}  // namespace korvalt::desktop
