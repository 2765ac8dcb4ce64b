/*
 * Builds the report window at once, with a waiting line in it, and fills it when a worker has made
 * the report. The worker shares with the dialog only a queue, to which it posts the finished text;
 * a pump on the user-interface thread takes it from there and calls show_report, which also
 * unlocks « Copier ». Since the worker never touches a widget, the window can be closed while the
 * report is still being made.
 */
#include "windows_app/qt/diagnostics_dialog.hpp"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

#include "windows_app/logic/worker.hpp"
#include "windows_app/qt/event_pump.hpp"
#include "windows_app/qt/theme.hpp"
#include "windows_app/qt/themed_widgets.hpp"

namespace korvalt::desktop {

namespace {

// The pump finds its handler by this name and checks the payload's type, so the post and the
// registration must both use this constant; a mismatch throws logic_error in the pass.
inline constexpr EventKind<std::string> REPORT_MADE{"diagnostics-report"};

}  // namespace

DiagnosticsDialog::DiagnosticsDialog(QWidget* owner, std::function<std::string()> make_report,
                                     std::function<bool()> open_folder)
    : QDialog(owner) {
    setObjectName("diagnostics");
    setWindowTitle("Korvalt Sync · Rapport de diagnostic");
    set_colour(this, QPalette::Window, INK);
    setAutoFillBackground(true);
    resize(780, 540);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 15, 18, 15);
    column->setSpacing(0);
    column->addWidget(label("title", "Rapport de diagnostic", title_font(19, true), GOLD, this));
    column->addSpacing(4);
    column->addWidget(label("intro",
                            "Voici tout ce que le rapport contient. Copiez-le pour le joindre à "
                            "votre demande d’aide : il ne contient ni jeton d’appareil, ni code "
                            "d’association, ni le contenu de vos sauvegardes.",
                            ui_font(9), MUTED, this, 720));
    column->addSpacing(10);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName("report");
    text_->setReadOnly(true);
    // Keyboard users read it with the arrows and select with Shift; Tab leaves it.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setTabChangesFocus(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed("monospace");
    // The hint lets the toolkit pick another typewriter face where no family is called
    // "monospace".
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setPointSize(9);
    text_->setFont(fixed);
    set_colour(text_, QPalette::Base, PANEL);
    set_colour(text_, QPalette::Text, TEXT);
    set_colour(text_, QPalette::Highlight, BRONZE);
    set_colour(text_, QPalette::HighlightedText, TEXT);
    text_->setPlainText(QStringLiteral("Préparation du rapport…"));
    column->addWidget(text_, 1);
    column->addSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    copy_ = button("copy", ButtonStyle::Gold, "Copier", this);
    folder_ = button("open_folder", ButtonStyle::Guild, "Ouvrir le dossier des journaux", this);
    close_ = button("close", ButtonStyle::Guild, "Fermer", this);
    row->addWidget(copy_);
    row->addWidget(folder_);
    row->addStretch(1);
    row->addWidget(close_);
    column->addLayout(row);
    column->addSpacing(6);
    note_ = label("note", {}, ui_font(9), MUTED, this, 720);
    column->addWidget(note_);

    connect(copy_, &QPushButton::clicked, this, [this] {
        // Until show_report has run, the box holds only the waiting line, which must not reach the
        // clipboard as a report.
        if (!ready_) return;
        QGuiApplication::clipboard()->setText(text_->toPlainText());
        note_->setText(QStringLiteral("Rapport copié."));
    });
    connect(folder_, &QPushButton::clicked, this, [this, open_folder = std::move(open_folder)] {
        // Success empties the note, so an earlier failure or « Rapport copié. » does not linger.
        note_->setText(open_folder() ? QString()
                                     : QStringLiteral("Le dossier des journaux n’a pas pu être "
                                                      "ouvert."));
    });
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    copy_->setEnabled(false);
    // The report first: read with the arrows, then Tab to « Copier ».
    text_->setFocus(Qt::OtherFocusReason);

    // The pump belongs to the dialog: a report made after it has closed stays in the
    // queue that the worker shares.
    auto* pump = new EventPump(made_, std::chrono::milliseconds(50), 0, this);
    pump->on(REPORT_MADE, [this](const std::string& report) { show_report(report); });
    // The first pass comes 50 ms from now: a report posted after 10 ms waits for it, while one
    // posted after 2 s wakes the pump, which runs a pass without further delay.
    pump->start();
    // Captures the queue and the maker, never `this`: the dialog may be gone before the report is
    // made.
    start_worker([made = made_, make = std::move(make_report)] {
        std::string report;
        try {
            report = make();
        } catch (const std::exception& error) {
            // A failure becomes the text of the report, so it takes the same path and can be
            // copied too.
            report = std::string("Le rapport n’a pas pu être préparé : ") + error.what();
        }
        made->post(REPORT_MADE, std::move(report));
    });
}

// Runs in a pass of the pump, hence on the user-interface thread. The text goes in before copying
// is allowed.
void DiagnosticsDialog::show_report(const std::string& report) {
    text_->setPlainText(QString::fromStdString(report));
    ready_ = true;
    copy_->setEnabled(true);
}

}  // namespace korvalt::desktop
