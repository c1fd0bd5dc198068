/*
 * Keeps the one registry of long-lived windows as a function-local static, built on first call,
 * and places a window over the connection manager found in it.
 */
#include "clientwindows.h"

#include "NDClientConnectionMgrForm.h"

#include <QScreen>

ClientWindows &clientWindows()
{
    static ClientWindows windows;
    return windows;
}

void centreOnConnectionManager(QWidget *window)
{
    const QWidget *manager = clientWindows().connectionMgr;
    if (!manager)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(manager->frameGeometry().center());
    if (const QScreen *screen = manager->screen()) {
        const QRect available = screen->availableGeometry();
        // qMax keeps the upper bound no lower than the left edge, so a window wider than the
        // screen is pinned to the left edge; the same holds for the top.
        frame.moveLeft(qBound(available.left(), frame.left(), qMax(available.left(), available.right() - frame.width() + 1)));
        frame.moveTop(qBound(available.top(), frame.top(), qMax(available.top(), available.bottom() - frame.height() + 1)));
    }
    window->move(frame.topLeft());
}
