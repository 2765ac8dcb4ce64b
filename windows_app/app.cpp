#include "windows_app/app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QTimer>
#include <system_error>
#include <thread>

#include "sync/paths.hpp"
#include "windows_app/constants.hpp"
#include "windows_app/theme.hpp"

namespace korvalt::desktop {

App::App(QWidget* root, platform::Instance& instance, bool background, Environment environment)
    : status("Associez votre compte Discord pour commencer."),
      update_status(QStringLiteral("Version %1").arg(VERSION)),
      root_(root),
      instance_(instance),
      background_(background),
      env_(std::move(environment)),
      wow_(default_wow()) {
    // Window frame, keys, images, theme, layout, values.
    root->installEventFilter(this);
    auto* read_out = new QShortcut(QKeySequence(Qt::Key_F6), root);
    read_out->setContext(Qt::WindowShortcut);
    connect(read_out, &QShortcut::activated, this, &App::read_status);

    images_ = load_images(env_.assets);
    if (const QPixmap* shield = find_image(images_, "shield")) {
        root->setWindowIcon(QIcon(*shield));
        QApplication::setWindowIcon(QIcon(*shield));  // for every later window too
    }
    install_theme(*qApp);

    window_ = build_main_window(root, images_);
    status.bind(window_.status);
    location.bind(window_.location);
    update_status.bind(window_.update_status);
    startup.bind(window_.startup_button);
    window_.startup_button->setEnabled(env_.packaged);

    connect(window_.read_status, &QPushButton::clicked, this, &App::read_status);
    connect(window_.connect, &QPushButton::clicked, this, &App::connect_or_stop);
    connect(window_.folder, &QPushButton::clicked, this, &App::choose_wow);
    connect(window_.ranked, &QPushButton::clicked, this, &App::open_ranked);
    connect(window_.guide, &QPushButton::clicked, this, &App::open_guide);
    connect(window_.quit_button, &QPushButton::clicked, this, &App::quit);
    connect(window_.update_button, &QPushButton::clicked, this, &App::update_action);
    connect(window_.startup_button, &QCheckBox::clicked, this, &App::change_startup);

    refresh_location();

    // The pump belongs to the window: it stops when the window is destroyed.
    pump_ = new QTimer(root);
    pump_->setObjectName("korvalt-pump");
    pump_->setSingleShot(true);
    pump_->setInterval(PUMP_MS);
    connect(pump_, &QTimer::timeout, this, &App::refresh);
    pump_->start();
}

App::~App() {
    if (root_) root_->removeEventFilter(this);
}

void App::read_status() {
    if (!root_) return;
    env_.dialogs->information(root_, QStringLiteral("État de Korvalt Sync"),
                              status.get() + "\n\n" + update_status.get());
}

void App::refresh_location() {
    std::error_code error;
    if (std::filesystem::is_directory(wow_, error)) {
        location.set(
            QStringLiteral("Dossier WoW · %1").arg(QString::fromStdString(path_text(wow_))));
    } else {
        location.set(QStringLiteral("Dossier WoW Forever à sélectionner."));
    }
}

void App::refresh() {
    if (quit_ || !root_) return;
    if (instance_.should_show()) {
        background_ = false;
        show_window();
    }
    if (!quit_ && root_) pump_->start();
}

void App::show_window() {
    root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
    root_->show();
    root_->raise();
    root_->activateWindow();
}

void App::close_window() {
    // Nothing runs in the background yet, so closing the window is quitting.
    quit();
}

void App::quit() {
    if (quit_) return;
    quit_ = true;
    // Deferred: quit may come from a click inside the window that is going away.
    if (root_) root_->deleteLater();
}

void App::open_guide() {
    // The browser may take a while to come back; the window must not wait for it,
    // and whether it opened is not reported.
    std::thread([open = env_.open_browser, url = env_.server + "/guide/synchronisation"] {
        open(url);
    }).detach();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Close) {
        event->ignore();
        close_window();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvalt::desktop
