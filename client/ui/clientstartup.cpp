#include "clientstartup.h"

#include "NDClientOptionForm.h"
#include "NDClientSplashForm.h"
#include "clientwindows.h"

ClientStartup::ClientStartup(ClientSettings &settings)
    : m_settings(settings)
{
    clientWindows().settings = &m_settings;
}

ClientStartup::~ClientStartup()
{
    delete m_options;
    delete m_splash;
    clientWindows() = ClientWindows();
}

template<typename Window>
Window *ClientStartup::created(Window *window)
{
    emit windowCreated(window);
    return window;
}

void ClientStartup::createWindows()
{
    m_splash = new TFormSplash;
    connect(m_splash, &TFormSplash::progressShown, this, &ClientStartup::progressShown);
    created(m_splash.get());

    m_options = created(new TFormOpzioni(m_splash, nullptr));
    clientWindows().options = m_options;

    // Loading has ended here, whether or not every load reached its end: a
    // load stopped by an error must not leave the splash on screen.
    if (m_splash)
        m_splash->LoadingDone();
}
