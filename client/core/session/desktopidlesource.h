#pragma once

#include "idlesource.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>

// The desktop's idle time, from the first source the session offers: the
// compositor's idle monitor (org.gnome.Mutter.IdleMonitor), the screen saver
// (org.freedesktop.ScreenSaver), or else the input this application itself
// has seen. A source that does not answer is not asked again.
class DesktopIdleSource : public QObject, public IdleSource
{
    Q_OBJECT

public:
    enum class Source { IdleMonitor, ScreenSaver, Application };
    Q_ENUM(Source)

    explicit DesktopIdleSource(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopIdleSource() override;

    void askIdleTime(Answer answer) override;
    // The source asked now; it moves on when one does not answer.
    Source source() const { return m_source; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void askBus(Answer answer);

    QDBusConnection m_bus;
    Source m_source = Source::IdleMonitor;
    QElapsedTimer m_sinceInput;
};
