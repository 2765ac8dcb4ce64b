#include "windows_app/qt/observable.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include "windows_app/logic/display_text.hpp"

namespace korvalt::desktop {

ObservableText::ObservableText(QString value, QObject* parent)
    : QObject(parent), value_(std::move(value)) {}

void ObservableText::set(const QString& value) {
    if (value == value_) return;
    value_ = value;
    emit changed(value_);
}

namespace {

// The longest run of characters with no place to break a line: a longer word (a
// service text with no spaces) gets invisible break opportunities, so that it wraps
// instead of running past the label's edge.
constexpr int LONGEST_WORD = 40;

QString breakable(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / LONGEST_WORD);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        out += c;
        if (c.isSpace() || QStringLiteral("/\\-·,;:.").contains(c)) {
            run = 0;
            continue;
        }
        if (c.isHighSurrogate() || c.isMark()) continue;
        const bool mark_follows = i + 1 < text.size() && text[i + 1].isMark();
        if (++run >= LONGEST_WORD && !mark_follows && i + 1 < text.size()) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

}  // namespace

QString label_text(const QString& value) {
    // Status lines show texts from elsewhere too (the service, the system): one line,
    // nothing invisible but the isolates around names, a bounded length.
    QString shown = QString::fromStdString(display_line(value.toStdString(), LINE_LIMIT));
    shown.replace(QStringLiteral("« "), QStringLiteral("«\u00A0"));
    shown.replace(QStringLiteral(" »"), QStringLiteral("\u00A0»"));
    return breakable(shown);
}

void ObservableText::bind(QLabel* label) {
    label->setText(label_text(value_));
    connect(this, &ObservableText::changed, label,
            [label](const QString& value) { label->setText(label_text(value)); });
}

void ObservableText::bind(QLineEdit* entry) {
    entry->setText(value_);
    // Only a change from elsewhere is written back: rewriting the entry's own text
    // would move its cursor to the end while the user types.
    connect(this, &ObservableText::changed, entry, [entry](const QString& value) {
        if (entry->text() != value) entry->setText(value);
    });
    connect(entry, &QLineEdit::textChanged, this, &ObservableText::set);
}

ObservableBool::ObservableBool(bool value, QObject* parent) : QObject(parent), value_(value) {}

void ObservableBool::set(bool value) {
    if (value == value_) return;
    value_ = value;
    emit changed(value_);
}

void ObservableBool::bind(QAbstractButton* box) {
    box->setChecked(value_);
    connect(this, &ObservableBool::changed, box, &QAbstractButton::setChecked);
    connect(box, &QAbstractButton::toggled, this, &ObservableBool::set);
}

}  // namespace korvalt::desktop
