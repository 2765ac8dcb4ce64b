#include "windows_app/qt/window_fit.hpp"

#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

namespace korvalt::desktop {

WindowFit::WindowFit(QWidget* window)
    : QObject(window), window_(window), floor_(window->minimumSize()) {
    window->installEventFilter(this);
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || fitting_) return false;
    // Any other change of a size hint (a button's text) reaches the window's layout
    // in the end; fit to it then. A new width (the user's) changes where lines wrap,
    // hence the height the content needs.
    if (event->type() == QEvent::LayoutRequest) fit(window_);
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width()) fit(window_);
    }
    return false;
}

int WindowFit::needed_height(int width) const {
    QLayout* layout = window_->layout();
    if (layout == nullptr) return window_->sizeHint().height();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

QSize WindowFit::screen_room() const {
    const QScreen* screen = window_->screen();
    if (screen == nullptr) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize frame = window_->frameGeometry().size() - window_->geometry().size();
    return screen->availableGeometry().size() - frame;
}

void WindowFit::fit(QWidget* changed) {
    fitting_ = true;
    // A layout tells the layout around it of a change only through a posted event,
    // one level per pass of the event loop: settle them now, innermost first, so the
    // window's natural size is known before anything is drawn at the old size.
    for (QWidget* widget = changed; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->layout() != nullptr) widget->layout()->activate();
        if (widget == window_) break;
    }
    const QSize room = screen_room();
    const int least_width = std::max(
        floor_.width(), window_->layout() != nullptr ? window_->layout()->totalMinimumSize().width()
                                                     : window_->minimumSizeHint().width());
    const int natural_width = std::max(least_width, window_->sizeHint().width());
    // A window at its natural size follows its content both ways; one that the user
    // has made larger keeps that size as long as the content fits in it.
    const bool first = !natural_.isValid();
    auto follow = [first](int now, int before, int wanted) {
        return first || now < wanted || now == before ? wanted : now;
    };
    const int width =
        std::min(follow(window_->width(), natural_.width(), natural_width), room.width());
    const int least_height = std::max(floor_.height(), needed_height(width));
    const int height =
        std::min(follow(window_->height(), natural_.height(), least_height), room.height());
    natural_ = QSize(natural_width, least_height);
    window_->setMinimumSize(
        QSize(std::min(least_width, room.width()), std::min(least_height, room.height())));
    if (QSize(width, height) != window_->size()) window_->resize(width, height);
    fitting_ = false;
}

}  // namespace korvalt::desktop
