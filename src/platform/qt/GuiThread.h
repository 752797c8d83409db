// Runs a call on the thread that owns a Qt object: directly when the caller is that thread,
// else queued to it while the caller waits. The adapters of the list and tree controls route
// every public call through this, so the engines' worker threads may fill them directly.
// The GUI thread must keep processing events meanwhile: a GUI thread that blocks waiting for the
// calling worker would wait for ever. Without a running QCoreApplication, call from the object's
// own thread only.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

template <class Function>
auto RunOnObjectThread(QObject* object, Function&& function) -> std::invoke_result_t<Function> {
    using Result = std::invoke_result_t<Function>;
    if (QThread::currentThread() == object->thread()) return function();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(object, std::forward<Function>(function), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            object, [&] { result = function(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}
