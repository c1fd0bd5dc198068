#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

class QWidget;

// Asks the watched windows for a repaint every frame (16 ms) and records the
// longest time between two paints of each, and between two frame ticks: a
// window whose event loop is kept busy shows up as a long gap.
class RepaintWatch : public QObject
{
    Q_OBJECT

public:
    explicit RepaintWatch(QObject *parent = nullptr);

    void watch(QWidget *window);
    // Forgets the gaps seen so far and starts counting again.
    void restart();

    double longestTickGapMs() const { return m_longestTickGapNs / 1e6; }
    // The longest paint gap of `window`, from the last restart to now.
    double longestPaintGapMs(QWidget *window) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Paints
    {
        qint64 lastNs = 0;
        qint64 longestGapNs = 0;
    };

    QTimer m_frame;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    qint64 m_longestTickGapNs = 0;
    QHash<QObject *, Paints> m_windows;
};
