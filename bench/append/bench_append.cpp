// Times MessageView's append against conversations of different lengths and
// the whole-page render that follows "Cancella tutto".
//
//   QT_QPA_PLATFORM=offscreen build/bench/append/bench_append

#include "messageview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

namespace {

const QString prefix = QStringLiteral("<b>anna</b> > ");
const QByteArray body = QByteArrayLiteral("\"ciao a tutti :) come va? :D\",\"un caffè :caffè\"");
constexpr int timedAppends = 200;

void fill(MessageView &view, int lines)
{
    // Each message adds three lines: the prefix and two body lines. The view
    // is repainted now and then, as a running program would.
    for (int i = 0; i < lines / 3; ++i) {
        view.AppendMessage(prefix, body);
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

double microsecondsPerAppend(MessageView &view)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < timedAppends; ++i) {
        view.AppendMessage(prefix, body);
        QCoreApplication::processEvents(); // the repaint belongs to the append's cost
    }
    return timer.nsecsElapsed() / 1000.0 / timedAppends;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);

    double perAppend[2] = {};
    const int sizes[2] = {100, 10000};
    for (int i = 0; i < 2; ++i) {
        MessageView view;
        view.resize(600, 400);
        view.PrepareEmoticonTable(QStringLiteral(TRAMELLA_PROGRAM_DIR));
        view.show();
        fill(view, sizes[i]);
        perAppend[i] = microsecondsPerAppend(view);
        out << "append to " << sizes[i] << " lines: " << perAppend[i] << " us per message" << Qt::endl;

        if (sizes[i] == 10000) {
            view.clearView();
            QElapsedTimer timer;
            timer.start();
            view.AppendMessage(prefix, body);
            QCoreApplication::processEvents();
            out << "whole render of " << view.MemoMessages().size() << " lines after clearView: "
                << timer.nsecsElapsed() / 1000000.0 << " ms" << Qt::endl;
        }
    }
    const double ratio = perAppend[1] / perAppend[0];
    out << "ratio long/short: " << ratio << (ratio < 3 ? " (ok)" : " (too slow: 3 or more)") << Qt::endl;
    return ratio < 3 ? 0 : 1;
}
