#pragma once

#include "preferences.h"

#include <QObject>
#include <QPointer>

class QWidget;
class TFormConnectionMgr;
class TFormDisegni;
class TFormMain;
class TFormOpzioni;
class TFormSplash;
struct ClientSettings;

// Creates the client's long-lived windows in their fixed order, each one's
// creation (and the load it runs) finished before the next begins, and
// registers them in clientWindows(). Owns them until it is destroyed.
class ClientStartup : public QObject
{
    Q_OBJECT

public:
    // `settings` must outlive this object; its ProgramDir is already set.
    explicit ClientStartup(ClientSettings &settings);
    ~ClientStartup() override;

    void createWindows();

    // The splash while it is on screen, null once it has closed.
    TFormSplash *splash() const;

signals:
    void windowCreated(QWidget *window);
    // Every progress text as the splash shows it.
    void progressShown(const QString &shown);

private:
    template<typename Window>
    Window *created(Window *window, Window *&registered);

    ClientSettings &m_settings;
    Preferences m_preferences;
    QPointer<TFormSplash> m_splash;
};
