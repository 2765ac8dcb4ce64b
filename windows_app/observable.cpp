/*
 * Holds a text and a flag that signal their changes, so that bound widgets follow them. A text
 * flows one way, to its label; a flag flows both ways between the value and its button.
 */
#include "windows_app/observable.hpp"

#include <QAbstractButton>
#include <QLabel>

namespace korvalt::desktop {

ObservableText::ObservableText(QString value, QObject* parent)
    : QObject(parent), value_(std::move(value)) {}

void ObservableText::set(const QString& value) {
    // An equal value signals nothing, so listeners run for real changes only.
    if (value == value_) return;
    value_ = value;
    emit changed(value_);
}

void ObservableText::bind(QLabel* label) {
    label->setText(value_);
    connect(this, &ObservableText::changed, label, &QLabel::setText);
}

ObservableBool::ObservableBool(bool value, QObject* parent) : QObject(parent), value_(value) {}

void ObservableBool::set(bool value) {
    // This also ends the round trip set up by bind: a click sets the value, changed sets the box
    // to the state it already has, and nothing more fires.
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
