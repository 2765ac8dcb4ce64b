#include "windows_app/qt/dialogs.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTranslator>
#include <memory>

namespace korvalt::desktop {

namespace {

// Every box lives on the heap as a child of its owner, and is only reached through a
// guard afterwards. Its event loop keeps the program's timers running, so the program
// may quit while it is open: the owner then deletes the box with itself, the loop
// ends, and the box answers as if it had been cancelled. (A box on the stack would be
// deleted a second time, by its owner, under the caller's feet.)
//
// Message texts carry outside text (a folder's name, a server's words): shown as they
// are, never as markup.
std::optional<int> ask(QMessageBox::Icon icon, QWidget* owner, const QString& title,
                       const QString& text, QMessageBox::StandardButtons buttons,
                       QMessageBox::StandardButton chosen) {
    auto* box = new QMessageBox(icon, title, text, buttons, owner);
    box->setTextFormat(Qt::PlainText);
    // The toolkit's own captions are English unless its translations ship with us.
    if (auto* yes = box->button(QMessageBox::Yes)) yes->setText(QStringLiteral("Oui"));
    if (auto* no = box->button(QMessageBox::No)) no->setText(QStringLiteral("Non"));
    box->setDefaultButton(chosen);
    QPointer<QMessageBox> guard(box);
    const int answer = box->exec();
    if (!guard) return std::nullopt;
    delete box;
    return answer;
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
    // QFileDialog's static helpers keep the dialog on the stack: the same hazard as above.
    QPointer<QFileDialog> dialog(new QFileDialog(owner, title, start));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    const int answer = dialog->exec();
    if (!dialog) return std::nullopt;
    const std::unique_ptr<QFileDialog> owned(dialog.data());
    const QStringList chosen = owned->selectedFiles();
    if (answer != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen.first());
}

bool install_toolkit_translations(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    for (const QString& folder :
         {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
          QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
        if (translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"),
                             QStringLiteral("_"), folder)) {
            return QCoreApplication::installTranslator(translator);
        }
    }
    delete translator;
    return false;
}

}  // namespace korvalt::desktop
