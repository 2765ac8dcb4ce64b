// « Rapport de diagnostic » : the report as the player will share it, read-only, with
// « Copier », « Ouvrir le dossier des journaux » and « Fermer ». The report is made on a
// worker (it reads the journals and asks the service whether it knows the device) and
// shown once it is there; it is shown as plain text: what it quotes from elsewhere
// (file names, server replies in the journal) is never read as markup.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "windows_app/logic/events.hpp"

class QLabel;
class QPlainTextEdit;

namespace korvalt::desktop {

class ThemedButton;

class DiagnosticsDialog : public QDialog {
    Q_OBJECT
  public:
    // `make_report` runs on a worker and must own what it uses; `open_folder` opens the
    // journals' folder for the player (false when it could not).
    DiagnosticsDialog(QWidget* owner, std::function<std::string()> make_report,
                      std::function<bool()> open_folder);

    // Whether the report is there (« Copier » waits for it).
    bool ready() const { return ready_; }

    QPlainTextEdit* text() const { return text_; }
    ThemedButton* copy_button() const { return copy_; }
    ThemedButton* folder_button() const { return folder_; }
    ThemedButton* close_button() const { return close_; }
    // What the last action said (« Rapport copié. »), under the buttons.
    QLabel* note() const { return note_; }

  private:
    void show_report(const std::string& report);

    std::shared_ptr<EventQueue> made_ = std::make_shared<EventQueue>();
    bool ready_ = false;
    QPlainTextEdit* text_;
    ThemedButton* copy_;
    ThemedButton* folder_;
    ThemedButton* close_;
    QLabel* note_;
};

}  // namespace korvalt::desktop
