#include "windows_app/qt/dialogs.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace korvalt::desktop {

namespace {

// Message texts carry outside text (a folder's name, a server's words): shown as they
// are, never as markup.
int ask(QMessageBox::Icon icon, QWidget* owner, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton chosen) {
    QMessageBox box(icon, title, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    // The toolkit's own captions are English unless its translations ship with us.
    if (auto* yes = box.button(QMessageBox::Yes)) yes->setText(QStringLiteral("Oui"));
    if (auto* no = box.button(QMessageBox::No)) no->setText(QStringLiteral("Non"));
    box.setDefaultButton(chosen);
    return box.exec();
}

}  // namespace

void ToolkitDialogs::information(QWidget* owner, const QString& title, const QString& text) {
    ask(QMessageBox::Information, owner, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool ToolkitDialogs::ask_yes_no(QWidget* owner, const QString& title, const QString& text) {
    return ask(QMessageBox::Question, owner, title, text, QMessageBox::Yes | QMessageBox::No,
               QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> ToolkitDialogs::choose_directory(QWidget* owner, const QString& title,
                                                        const QString& start) {
    QString chosen = QFileDialog::getExistingDirectory(owner, title, start);
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::toNativeSeparators(chosen);
}

}  // namespace korvalt::desktop
