/*
 * Builds a lock name from an application key and tries to take the lock of that name for this
 * process. The outcome lives in file-level state: a taken lock moves to a holder that outlives the
 * call, and two flags remember the answer. An unavailable lock or an exception leaves the flags
 * alone, so the next call asks again.
 */
#include "map/core/single_instance.h"

#include <QList>
#include <QString>

#include <memory>

#include "platform/single_instance.h"

namespace vistaro {

namespace {

using nimbulon::platform::InstanceLock;

// Kept until the process ends: releasing it would let a third copy start.
std::unique_ptr<InstanceLock>& held_lock() {
    static auto* lock = new std::unique_ptr<InstanceLock>();
    return *lock;
}

bool decided = false;
bool already_running = false;

}  // namespace

// " My App 2! " gives "My_App_2". A key without letters or numbers gives an empty text, and the
// lock name is then the bare prefix.
std::string sanitize_instance_key(std::string_view app_key) {
    const QString text = QString::fromUtf8(app_key.data(), static_cast<qsizetype>(app_key.size()));
    QString out;
    // Walks code points, not UTF-16 units, so a letter stored as a surrogate pair stays whole.
    for (const uint cp : text.toUcs4()) {
        if (QChar::isLetterOrNumber(static_cast<char32_t>(cp))) {
            const char32_t c32 = cp;
            out.append(QString::fromUcs4(&c32, 1));
        } else {
            out.append(QLatin1Char('_'));
        }
    }
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && out[begin] == QLatin1Char('_')) {
        ++begin;
    }
    while (end > begin && out[end - 1] == QLatin1Char('_')) {
        --end;
    }
    return out.mid(begin, end - begin).toStdString();
}

std::string instance_mutex_name(std::string_view app_key) {
    return std::string(kInstanceMutexPrefix) + sanitize_instance_key(app_key);
}

bool acquire_single_instance(std::string_view app_key) {
    // Once decided, app_key is ignored, even when it differs from the first one.
    if (decided) {
        return !already_running;
    }
    try {
        std::unique_ptr<InstanceLock> lock;
        switch (InstanceLock::try_acquire(instance_mutex_name(app_key), &lock)) {
            case InstanceLock::Result::kAcquired:
                // The local pointer dies at return, so ownership moves to the holder first.
                held_lock() = std::move(lock);
                decided = true;
                already_running = false;
                return true;
            case InstanceLock::Result::kHeldElsewhere:
                decided = true;
                already_running = true;
                return false;
            case InstanceLock::Result::kUnavailable:
                // Nothing decided: a later call tries again.
                return true;
        }
    } catch (...) {
    }
    return true;
}

}  // namespace vistaro
