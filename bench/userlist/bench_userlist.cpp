// Times TFormMain::UpdateUserList with 5,000 names, as the Cadencer's reply
// brings it every second: once with a new list, then repeatedly with the
// same one, which must leave the list as it is.
//
//   QT_QPA_PLATFORM=offscreen build/bench/userlist/bench_userlist

#include "NDMessenger.h"
#include "commatext.h"
#include "fakeprompts.h"
#include "registeredwindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int userCount = 5000;
constexpr int unchangedCalls = 100;
// The median unchanged call must stay below this many milliseconds, or main exits with 1.
constexpr double targetMs = 5.0;

// Builds the comma text of userCount names, utente0 through utente4999, each followed by suffix. A
// non-empty suffix changes every name.
QByteArray userList(const QByteArray &suffix)
{
    QList<QByteArray> names;
    for (int i = 0; i < userCount; ++i)
        names.append("utente" + QByteArray::number(i) + suffix);
    return CommaText::write(names);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    FakePrompts prompts;
    RegisteredMainWindows windows;
    TFormMain &main = *windows.main;

    QElapsedTimer timer;
    timer.start();
    // The first fill is timed with processEvents included, so work queued by the update also
    // counts.
    main.UpdateUserList(userList({}));
    QCoreApplication::processEvents();
    const double filledMs = timer.nsecsElapsed() / 1e6;
    // The middle row is selected, and the first item's pointer is kept. If a later call rebuilds
    // the list, item(0) should no longer be this object.
    main.ListBoxClients->setCurrentRow(userCount / 2);
    const QListWidgetItem *firstItem = main.ListBoxClients->item(0);

    // Built by a second call, this has the same content as the first fill but is a separate array.
    const QByteArray same = userList({});
    std::vector<double> callsMs;
    for (int i = 0; i < unchangedCalls; ++i) {
        timer.restart();
        main.UpdateUserList(same);
        QCoreApplication::processEvents();
        callsMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    // After sorting, the element at index 50 of the 100 is the median, and back() is the slowest
    // call.
    std::sort(callsMs.begin(), callsMs.end());
    const bool refilled = main.ListBoxClients->item(0) != firstItem;

    timer.restart();
    // The suffix "x" makes every name differ, for example utente0x, so this call has to change the
    // list.
    main.UpdateUserList(userList("x"));
    QCoreApplication::processEvents();
    const double changedMs = timer.nsecsElapsed() / 1e6;

    const double median = callsMs[callsMs.size() / 2];
    const double worst = callsMs.back();
    out << "userlist names=" << userCount << " first_fill_ms=" << filledMs << " unchanged_median_ms=" << median
        << " unchanged_max_ms=" << worst << " changed_ms=" << changedMs
        << " refilled_when_unchanged=" << (refilled ? "yes" : "no")
        << (median < targetMs && !refilled ? " (ok)" : " (too slow or refilled)") << Qt::endl;
    // Exits with 0 only when the median is under targetMs and the list was not refilled, matching
    // the "(ok)" verdict printed above.
    return median < targetMs && !refilled ? 0 : 1;
}
