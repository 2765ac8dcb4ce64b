// The message boxes and choosers of the program, behind one interface so that tests
// answer them and nothing ever waits on a modal box in a test.
#pragma once

#include <QString>
#include <optional>

class QCoreApplication;
class QWidget;

namespace korvalt::desktop {

// Each box is modal and owned by `owner`. The program's timers keep running while it is
// open, so the program may quit meanwhile: the box then closes with its owner and
// answers as if cancelled (no, or no folder), and the caller must check that its
// window still exists before it goes on.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // An information box owned by `owner`; returns once it is closed.
    virtual void information(QWidget* owner, const QString& title, const QString& text) = 0;
    // A yes / no question; true for yes.
    virtual bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) = 0;
    // A directory chooser starting in `start` (empty: the toolkit's choice); absent
    // when cancelled.
    virtual std::optional<QString> choose_directory(QWidget* owner, const QString& title,
                                                    const QString& start) = 0;
};

// The toolkit's own modal boxes.
class ToolkitDialogs : public Dialogs {
  public:
    void information(QWidget* owner, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* owner, const QString& title, const QString& text) override;
    std::optional<QString> choose_directory(QWidget* owner, const QString& title,
                                            const QString& start) override;
};

// Makes the toolkit's own texts French (the folder chooser's "Look in:", "Choose",
// "Cancel"...), from the toolkit's translations where the system keeps them (Debian:
// qt6-translations-l10n) or from a "translations" folder beside the program. Without
// them the texts stay the toolkit's English; true when they were loaded.
bool install_toolkit_translations(QCoreApplication& application);

}  // namespace korvalt::desktop
