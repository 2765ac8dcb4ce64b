// Values that widgets show: each change shows at once in every bound widget.
#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;
class QAbstractButton;

namespace korvalt::desktop {

// The text a label shows for `value`: `value` under the display rule for outside text
// (display_text.hpp, at LINE_LIMIT), the space just inside « and » as a no-break
// space, so that a wrapped line never ends on « or starts with », and a zero-width
// space in any word too long for a line.
QString label_text(const QString& value);

class ObservableText : public QObject {
    Q_OBJECT
  public:
    explicit ObservableText(QString value = {}, QObject* parent = nullptr);

    const QString& get() const { return value_; }
    void set(const QString& value);
    // The label shows the value (as label_text gives it) from now on.
    void bind(QLabel* label);
    // Both ways: the entry shows the value, and what the user types sets it.
    void bind(QLineEdit* entry);

  signals:
    void changed(const QString& value);

  private:
    QString value_;
};

class ObservableBool : public QObject {
    Q_OBJECT
  public:
    explicit ObservableBool(bool value = false, QObject* parent = nullptr);

    bool get() const { return value_; }
    void set(bool value);
    // Both ways: the box shows the value, and ticking the box sets it.
    void bind(QAbstractButton* box);

  signals:
    void changed(bool value);

  private:
    bool value_;
};

}  // namespace korvalt::desktop
