/*
 * Tests ClientStartup and the splash window. It checks how progress texts are shortened, the order
 * and visibility of the created windows, the progress texts with and without a ClientInfo file,
 * the splash closing once loading is done, the dialogs centred on the connection manager, and an
 * unusable history reported once and left untouched. ProgramFolder gives a test its own folder,
 * fake prompts and a settings record pointing there. Several checks read clientWindows(), which
 * createWindows fills and which no longer points at the windows or the settings once the
 * ClientStartup is destroyed.
 */
#include "NDCLientDisegniForm.h"
#include "NDClientConnectionMgrForm.h"
#include "NDClientOptionForm.h"
#include "NDClientSplashForm.h"
#include "NDMessenger.h"
#include "clientinfofile.h"
#include "clientsettings.h"
#include "clientstartup.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "historystore.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// A program folder of its own, prompts that never block, and the settings
// record that start-up fills, pointing at the folder.
struct ProgramFolder
{
    // Start-up reads its files from this folder and sets FileDir to it.
    ProgramFolder() { settings.ProgramDir = dir.path(); }

    QTemporaryDir dir;
    FakePrompts prompts;
    ClientSettings settings;
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void shortening_data();
    void shortening();
    void windowsInOrder();
    void progressTexts_data();
    void progressTexts();
    void splashClosesOnceEventLoopRuns_data();
    void splashClosesOnceEventLoopRuns();
    void splashWaitsForLoadingDone();
    void dialogsOpenOverTheConnectionManager();
    void unusableHistoryIsToldOnceAndLeftAlone_data();
    void unusableHistoryIsToldOnceAndLeftAlone();
};

// Text of 30 characters or fewer is shown whole; longer text becomes "..." plus its last 27
// characters, 30 in all. For example, the 42-character path keeps characters 15 to 41,
// "ogrammi/tramella/ClientInfo".
void TestStartup::shortening_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString thirty = u"abcdefghijklmnopqrstuvwxyz0123"_s;
    QTest::newRow("30 characters shown whole") << thirty << thirty;
    QTest::newRow("31 characters keep the last 27")
        << thirty + u"4"_s << u"..."_s + u"efghijklmnopqrstuvwxyz01234"_s;
    QTest::newRow("short text") << u"Caricamento Opzioni."_s << u"Caricamento Opzioni."_s;
    QTest::newRow("long path keeps its end")
        << u"/home/utente/programmi/tramella/ClientInfo"_s << u"...ogrammi/tramella/ClientInfo"_s;
}

void TestStartup::shortening()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Guards the table itself against expected texts longer than the limit.
    QVERIFY(shown.size() <= 30);
    QCOMPARE(TFormSplash::shortenedProgress(text), shown);

    TFormSplash splash;
    splash.ShowProgress(text);
    QCOMPARE(splash.findChild<QLabel *>(u"LabelTesto"_s)->text(), shown);
}

// createWindows emits windowCreated once per window, in creation order. The connection manager,
// the main window and the splash end up visible, the options and drawings windows hidden, and the
// splash is frameless at 302 by 102.
void TestStartup::windowsInOrder()
{
    ProgramFolder folder;
    QVERIFY(folder.dir.isValid());
    ClientSettings &settings = folder.settings;

    QStringList order;
    {
        ClientStartup startup(settings);
        connect(&startup, &ClientStartup::windowCreated, this,
                [&order](QWidget *window) { order.append(QString::fromLatin1(window->metaObject()->className())); });
        startup.createWindows();

        QCOMPARE(order, QStringList({u"TFormConnectionMgr"_s, u"TFormMain"_s, u"TFormSplash"_s,
                                     u"TFormOpzioni"_s, u"TFormDisegni"_s}));
        const ClientWindows &windows = clientWindows();
        QCOMPARE(windows.settings, &settings);
        QVERIFY(windows.connectionMgr && windows.connectionMgr->isVisible());
        QVERIFY(windows.main && windows.main->isVisible());
        QVERIFY(windows.options && !windows.options->isVisible());
        QVERIFY(windows.drawings && !windows.drawings->isVisible());
        QVERIFY(startup.splash()->isVisible());
        QCOMPARE(startup.splash()->size(), QSize(302, 102));
        QVERIFY(startup.splash()->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(settings.FileDir, folder.dir.path());
    }
    // Leaving the scope destroys the startup, which clears the global record.
    QVERIFY(!clientWindows().main);
    QVERIFY(!clientWindows().options);
    QVERIFY(!clientWindows().settings);
}

void TestStartup::progressTexts_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::newRow("with ClientInfo") << true;
    QTest::newRow("without ClientInfo") << false;
}

// The ClientInfo path appears only when the file exists, shortened like every long text. The
// Username is read from that file, and no message is shown in either case.
void TestStartup::progressTexts()
{
    QFETCH(bool, withFile);
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    // A deep folder, so that the file's path is shortened on the splash.
    const QString programDir = parent.filePath(u"una cartella dal nome lungo/tramella"_s);
    QVERIFY(QDir().mkpath(programDir));
    const QString path = ClientInfoFile::path(programDir);
    if (withFile)
        QVERIFY(ClientInfoFile::write(path, {u"Username=anna"_s}));

    FakePrompts prompts;
    ClientSettings settings;
    settings.ProgramDir = programDir;
    ClientStartup startup(settings);
    QSignalSpy shown(&startup, &ClientStartup::progressShown);
    startup.createWindows();

    QStringList expected{u"Caricamento Opzioni."_s};
    if (withFile)
        expected.append(u"..."_s + path.right(27));
    // Without modelli/ the library lies in the program folder itself.
    expected << u"Opzioni applicate."_s << u"Caricamento dati."_s
             << u"..."_s + QDir(programDir).filePath(u"Disegni"_s).right(27)
             << u"..."_s + QDir(programDir).filePath(u"Proverbi"_s).right(27)
             << u"Applicazione dati."_s << u"Caricamento concluso."_s;
    QStringList texts;
    // Each emission's first argument is the progress text.
    for (const QList<QVariant> &arguments : std::as_const(shown))
        texts.append(arguments.constFirst().toString());
    QCOMPARE(texts, expected);
    QCOMPARE(settings.Username, withFile ? u"anna"_s : QString());
    QVERIFY(prompts.messages.isEmpty());
}

void TestStartup::splashClosesOnceEventLoopRuns_data()
{
    QTest::addColumn<QByteArray>("drawings");
    QTest::newRow("normal load") << QByteArray();
    // The drawings load stops at a count that is no number, before it reports the end.
    QTest::newRow("drawings load fails") << QByteArray("NumeroDisegni=tanti\r\nDisegno1=A\r\n");
}

// Even when the drawings load fails, the splash is marked done and the prompts tell the user,
// while a normal load tells nothing. Either way the splash must close. The QPointer turns null
// once the splash is deleted.
void TestStartup::splashClosesOnceEventLoopRuns()
{
    QFETCH(QByteArray, drawings);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!drawings.isEmpty()) {
        QFile file(dir.filePath(u"Disegni"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(drawings);
    }
    FakePrompts prompts;
    ClientSettings settings;
    settings.ProgramDir = dir.path();
    ClientStartup startup(settings);
    startup.createWindows();

    QPointer<TFormSplash> splash = startup.splash();
    QVERIFY(splash);
    QVERIFY(splash->isLoadingDone());
    QCOMPARE(prompts.messages.isEmpty() && prompts.errors.isEmpty(), drawings.isEmpty());
    // The first tick after loading closes and deletes the splash.
    QTRY_VERIFY_WITH_TIMEOUT(!splash, 3000);
}

// On its own, the splash ticks every second and stays open through a tick before LoadingDone.
// After LoadingDone it closes and deletes itself within 3 s.
void TestStartup::splashWaitsForLoadingDone()
{
    QPointer<TFormSplash> splash = new TFormSplash;
    QTimer *timer = splash->findChild<QTimer *>(u"Timer1"_s);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 1000);
    QSignalSpy ticks(timer, &QTimer::timeout);
    QVERIFY(ticks.wait(3000));
    QVERIFY(splash);
    QVERIFY(splash->isVisible());

    splash->LoadingDone();
    QTRY_VERIFY_WITH_TIMEOUT(!splash, 3000);
}

// Each dialog, when shown, must have its frame centred within 2 pixels (Manhattan length) of the
// moved connection manager's centre.
void TestStartup::dialogsOpenOverTheConnectionManager()
{
    ProgramFolder folder;
    QVERIFY(folder.dir.isValid());
    ClientStartup startup(folder.settings);
    startup.createWindows();
    const ClientWindows &windows = clientWindows();
    windows.connectionMgr->move(300, 250);

    for (QWidget *dialog : std::initializer_list<QWidget *>{windows.options, windows.drawings}) {
        dialog->show();
        const QPoint offset = dialog->frameGeometry().center() - windows.connectionMgr->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2, dialog->metaObject()->className());
        dialog->hide();
    }
}

void TestStartup::unusableHistoryIsToldOnceAndLeftAlone_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("damaged file") << false;
    QTest::newRow("file in use by another client") << true;
}

// The history is unusable either because the file holds 4096 filler bytes or because another open
// HistoryStore holds it. Start-up must report exactly one error, still show the main window and
// keep Connetti enabled, and leave the file's bytes unchanged.
void TestStartup::unusableHistoryIsToldOnceAndLeftAlone()
{
    QFETCH(bool, locked);
    ProgramFolder folder;
    QVERIFY(folder.dir.isValid());
    const QString path = folder.dir.filePath(u"Cronologia.sqlite"_s);
    // Another client started from the same folder holds the file while it runs.
    std::unique_ptr<HistoryStore> otherClient;
    if (locked) {
        otherClient = std::make_unique<HistoryStore>(folder.dir.path());
        QVERIFY(otherClient->open());
    } else {
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(4096, '\x5a'));
    }
    // The bytes are read before start-up so they can be compared afterwards.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    {
        ClientStartup startup(folder.settings);
        startup.createWindows();
        QCOMPARE(folder.prompts.errors.size(), 1);
        QVERIFY2(folder.prompts.errors.constFirst().startsWith(u"Impossibile aprire la cronologia: "_s),
                 qPrintable(folder.prompts.errors.constFirst()));
        QVERIFY(clientWindows().main->isVisible());
        QVERIFY(clientWindows().connectionMgr->ActionConnetti->isEnabled());
    }
    // The other store is released before the file is read back.
    otherClient.reset();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
