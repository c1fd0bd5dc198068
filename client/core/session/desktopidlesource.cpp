/*
 * Answers idle-time questions over D-Bus when it can, and from this application's own input
 * otherwise. askIdleTime uses the current source, and askBus sends it an asynchronous call. On a
 * missing or unreadable reply, askBus steps m_source down (idle monitor, screen saver,
 * application) and asks again. The application fallback is an elapsed timer that an
 * application-wide event filter restarts on each input event.
 */
#include "desktopidlesource.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEvent>

namespace {

QDBusMessage idleTimeCall(DesktopIdleSource::Source source)
{
    if (source == DesktopIdleSource::Source::IdleMonitor)
        return QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("GetSessionIdleTime"));
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        return true;
    default:
        return false;
    }
}

} // namespace

DesktopIdleSource::DesktopIdleSource(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Watched from the start, so that the last source has a time whenever it is needed.
    m_sinceInput.start();
    QCoreApplication::instance()->installEventFilter(this);
}

DesktopIdleSource::~DesktopIdleSource() = default;

void DesktopIdleSource::askIdleTime(Answer answer)
{
    // A disconnected bus drops straight to Application, which is then kept for every later
    // question.
    if (m_source == Source::Application || !m_bus.isConnected()) {
        m_source = Source::Application;
        answer(std::chrono::milliseconds(m_sinceInput.elapsed()));
        return;
    }
    askBus(std::move(answer));
}

void DesktopIdleSource::askBus(Answer answer)
{
    // The source asked is captured so that a reply for an older source cannot step m_source down a
    // second time.
    const Source asked = m_source;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(idleTimeCall(asked)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked, answer](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // Both answer in milliseconds (the screen saver's a 32-bit number).
        const QDBusMessage reply = call->reply();
        bool ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        // A reply of the wrong type, with no arguments, or with a first argument that is not a
        // number leaves ok false.
        const qulonglong idleMs = ok ? reply.arguments().constFirst().toULongLong(&ok) : 0;
        if (ok) {
            answer(std::chrono::milliseconds(idleMs));
            return;
        }
        // If two idle-monitor calls both fail, only the first moves the source; the second finds
        // m_source already changed.
        if (m_source == asked)
            m_source = asked == Source::IdleMonitor ? Source::ScreenSaver : Source::Application;
        // The retry ends at Application, which askIdleTime answers at once without the bus.
        askIdleTime(answer);
    });
}

bool DesktopIdleSource::eventFilter(QObject *watched, QEvent *event)
{
    if (isInput(event->type()))
        m_sinceInput.restart();
    // The event still goes on to its target; the filter only watches.
    return QObject::eventFilter(watched, event);
}
