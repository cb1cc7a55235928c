#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

// Runs `fill` on a dialog of type Dialog once it is the active modal
// window. `fill` must close the dialog, or the caller's exec() never
// returns.
template <typename Dialog> void whenModal(const std::function<void(Dialog *)> &fill)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, fill] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        fill(dialog);
    });
    poll->start(10);
}
