// Takes a picture of each of the client's windows, so that their layout can be
// looked over without clicking through the program: the connection manager,
// the main chat window in the middle of a conversation, a private chat, both
// as they show an encrypted server link, every page of the drawings dialog and
// every page of the options dialog in each of the seven widget styles, and
// its page "Connessione" with the servers a search found and with a
// connection check that found a fault. The windows are created as at
// start-up, in a temporary program folder of user "anna". Run it under an X
// display (scripts/screenshots.sh starts one):
//
//   tramella_screenshots [output folder]        (default: build/screenshots)
//
// The servers of the search are the Server program, named by the environment
// variable TRAMELLA_SERVER, run on loopback addresses; the search asks those
// addresses only and broadcasts nothing. Without the variable those two
// pictures are left out.
//
// Writes one PNG per picture and prints its path; exits 1 when one could not be written.

#include "NDCLientDisegniForm.h"
#include "NDClientConnectionMgrForm.h"
#include "NDClientOptionForm.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "chatbuttons.h"
#include "chatline.h"
#include "clientinfofile.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientstartup.h"
#include "clientwindows.h"
#include "commatext.h"
#include "historysearchdialog.h"
#include "historystore.h"
#include "messageview.h"
#include "privatechat.h"
#include "presencebutton.h"
#include "presencemenu.h"
#include "prompts.h"
#include "widgetstyles.h"

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// Nobody is there to close a box: texts go to standard error and every
// question is answered with "cancel".
class UnattendedPrompts : public Prompts
{
public:
    void message(const QString &text) override { report(text); }
    void error(const QString &text) override { report(text); }
    bool confirm(const QString &) override { return false; }
    QString openFileName(const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &, const QString &) override { return {}; }
    std::optional<QString> password(const QString &) override { return std::nullopt; }
    std::optional<QString> text(const QString &, const QString &, int) override { return std::nullopt; }
    std::optional<FontSettings> chooseFont(const FontSettings &) override { return std::nullopt; }
    std::optional<int> chooseColor(int) override { return std::nullopt; }

private:
    static void report(const QString &text) { QTextStream(stderr) << "screenshots: box: " << text << Qt::endl; }
};

bool copyFolder(const QString &from, const QString &to)
{
    const QDir source(from);
    if (!source.exists() || !QDir().mkpath(to))
        return false;
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = to + u'/' + source.relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// What an installed client's folder holds: the emoticon pictures, the
// starter library and the settings file.
bool prepareProgramDir(const QString &dir)
{
    const QString sources = QStringLiteral(TRAMELLA_CLIENT_SOURCE_DIR);
    if (!copyFolder(sources + QStringLiteral("/icone"), dir + QStringLiteral("/icone"))
        || !copyFolder(sources + QStringLiteral("/modelli"), dir + QStringLiteral("/modelli")))
        return false;
    ClientSettings settings;
    settings.Username = QStringLiteral("anna");
    settings.FileDir = dir + u'/';
    return ClientInfoFile::write(ClientInfoFile::path(dir), ClientInfoFile::lines(settings));
}

QByteArray lines(std::initializer_list<const char *> texts);
ChatLine chatLine(ChatLine::Kind kind, const QString &sender, const QByteArray &body);

// Yesterday's conversation, kept in the program folder's history, which the
// main chat window shows above today's lines.
bool prepareHistory(const QString &dir)
{
    HistoryStore store(dir);
    if (!store.open())
        return false;
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    int minute = 0;
    for (const auto &[sender, text] : {std::pair{"bruno", "Domani si va in montagna? :tenda"},
                                       std::pair{"carla", "Io ci sono, porto lo :zaino"},
                                       std::pair{"dario", "Perché non al mare? :maialino"}}) {
        ChatLine line = chatLine(ChatLine::Kind::Chat, QString::fromUtf8(sender), lines({text}));
        line.time = yesterday.addSecs(60 * minute++);
        store.append(line, false);
    }
    store.flush();
    return true;
}

QByteArray lines(std::initializer_list<const char *> texts)
{
    QList<QByteArray> items;
    for (const char *text : texts)
        items.append(QByteArray(text));
    return CommaText::write(items);
}

ChatLine chatLine(ChatLine::Kind kind, const QString &sender, const QByteArray &body)
{
    return ChatLine::now(kind, QString(), sender, QStringLiteral("anna"), body);
}

// Lines as the session hands them to the window, each in the markup of its kind.
void fillMainConversation(TFormMain *main)
{
    using Kind = ChatLine::Kind;
    main->UpdateUserList(lines({"anna", "bruno", "carla", "dario"}));
    main->ListBoxClients->setCurrentRow(1);
    MessageView *view = main->ViewerMessages;
    view->AppendLine(chatLine(Kind::Connection, QStringLiteral("Server"), "carla"));
    view->AppendLine(chatLine(Kind::Chat, QStringLiteral("bruno"), lines({"Ciao a tutti! :)"})));
    view->AppendLine(chatLine(Kind::Chat, QStringLiteral("carla"), lines({"Ciao bruno :D", "stasera pizza? :cuore"})));
    view->AppendLine(chatLine(Kind::Chat, QStringLiteral("dario"), lines({"Io porto il :caffè per dopo ;)"})));
    view->AppendLine(chatLine(Kind::Chat, QStringLiteral("bruno"),
                              lines({"Perfetto :ok arrivo alle otto", "con la :tenda e lo :zaino"})));
    view->AppendLine(chatLine(Kind::PrivateMessage, QStringLiteral("carla"), lines({"Non dirlo a dario :maialino"})));
    view->AppendLine(chatLine(Kind::Disconnection, QStringLiteral("Server"), "dario"));
    main->MemoEditMessage->setPlainText(QStringLiteral("Ci sono anch'io :muscoli"));
}

TFormPrivate *openPrivateChat(ClientSession &session, TFormConnectionMgr *manager)
{
    // A chat whose link never connects: the window only shows the lines put in it.
    auto *chat = new PrivateChat(1, QStringLiteral("bruno"), QStringLiteral("ChatPrivataBRUNO"), new ConnectingPeerLink,
                                 session.settings());
    auto *window = new TFormPrivate(session, chat);
    manager->chatButtons().AddChatButton(window);
    chat->showLine(chatLine(ChatLine::Kind::PrivateChat, QStringLiteral("bruno"),
                            lines({"Hai visto il messaggio di carla? :?"})));
    ChatLine own = chatLine(ChatLine::Kind::OwnLine, QStringLiteral("anna"), lines({"Sì :D ci vediamo là :ok"}));
    own.outgoing = true;
    chat->showLine(own);
    chat->showLine(chatLine(ChatLine::Kind::PrivateChat, QStringLiteral("bruno"), lines({"A dopo :)"})));
    return window;
}

// Waits, without blocking the windows, until `done` holds or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 2000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class Camera
{
public:
    explicit Camera(const QDir &folder)
        : m_folder(folder)
    {
    }

    void shoot(QWidget *window, const QString &name)
    {
        settle(window);
        save(window->grab(), name);
    }

    // A part of the screen as the display shows it, the desktop's tray included.
    void shootScreen(const QRect &area, const QString &name)
    {
        QCoreApplication::processEvents();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        save(screen.copy(area), name);
    }

    int failures() const { return m_failures; }

private:
    void save(const QPixmap &picture, const QString &name)
    {
        const QString path = m_folder.filePath(name + QStringLiteral(".png"));
        if (picture.save(path)) {
            QTextStream(stdout) << path << Qt::endl;
        } else {
            QTextStream(stderr) << "screenshots: cannot write " << path << Qt::endl;
            ++m_failures;
        }
    }

    // Style changes and new contents post layout requests and re-polishes,
    // and a window that must grow for them asks the display server, which
    // answers later: wait until the window fits what its layout needs.
    static void settle(QWidget *window)
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QDeadlineTimer deadline(2000);
        while (!fits(window) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
    }

    static bool fits(const QWidget *window)
    {
        return window->size() == window->size().expandedTo(window->minimumSizeHint());
    }

    QDir m_folder;
    int m_failures = 0;
};

QString fileNamePart(const QString &text)
{
    return text.toLower().remove(u' ');
}

void shootDrawings(Camera &camera, TFormDisegni *drawings)
{
    auto *pages = drawings->findChild<QTabWidget *>(QStringLiteral("PageControlDisegni"));
    // The dialog reloads its lists as it is shown: pick entries afterwards.
    drawings->showPage(TFormDisegni::PageSceltaDisegno);
    drawings->findChild<QListWidget *>(QStringLiteral("ListBoxSelectDisegni"))->setCurrentRow(0);
    drawings->findChild<QListWidget *>(QStringLiteral("ListBoxDisegniCrea"))->setCurrentRow(1);
    drawings->findChild<QListWidget *>(QStringLiteral("ListBoxProverbi"))->setCurrentRow(2);
    for (int page = 0; page < pages->count(); ++page) {
        drawings->showPage(page);
        camera.shoot(drawings, QStringLiteral("drawings-%1-%2").arg(page).arg(fileNamePart(pages->tabText(page))));
    }
    drawings->hide();
}

// Shown without modality, so that nothing waits for a user.
void shootOptions(Camera &camera, TFormOpzioni *options)
{
    auto *styles = options->findChild<QComboBox *>(QStringLiteral("ComboBoxStili"));
    auto *pages = options->findChild<QTabWidget *>(QStringLiteral("PageControl"));
    options->show();
    for (int style = 0; style < WidgetStyles::Count; ++style) {
        styles->setCurrentIndex(style);
        for (int page = 0; page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            camera.shoot(options, QStringLiteral("options-%1-%2-%3")
                                      .arg(style)
                                      .arg(fileNamePart(styles->itemText(style)), fileNamePart(pages->tabText(page))));
        }
    }
    options->reject();
}

// The lock in the main window's status bar while the server link is
// encrypted, and the "non cifrata" that a private chat shows meanwhile.
void shootEncryption(Camera &camera, TFormMain *main, TFormPrivate *chat)
{
    main->statusBar()->showMessage(QStringLiteral("Connesso a 127.0.0.1:6255"));
    main->setServerLinkEncrypted(true);
    chat->setServerLinkEncrypted(true);
    camera.shoot(main, QStringLiteral("main-chat-encrypted"));
    camera.shoot(chat, QStringLiteral("private-chat-encrypted"));
    main->setServerLinkEncrypted(false);
    chat->setServerLinkEncrypted(false);
    main->statusBar()->clearMessage();
}

// The search over the history, with results for a word typed without its accent.
void shootHistorySearch(Camera &camera, TFormMain *main)
{
    main->ActionCercaCronologia->trigger();
    auto *dialog = main->findChild<HistorySearchDialog *>();
    if (!dialog)
        return;
    dialog->findChild<QLineEdit *>(QStringLiteral("EditCerca"))->setText(QStringLiteral("perche"));
    auto *results = dialog->findChild<QTableWidget *>(QStringLiteral("TableRisultati"));
    waitFor([results] { return results && results->rowCount() > 0; });
    camera.shoot(dialog, QStringLiteral("history-search"));
    dialog->close();
}

// A server that takes each connection and closes it at once: the link is
// lost again and again, and the main window counts down to the next attempt.
void shootReconnectCountdown(Camera &camera, ClientSession &session, TFormMain *main)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Closed once the client has asked to register, so that it counts as a lost link.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->disconnectFromHost(); });
        }
    });
    ClientSettings &settings = *clientWindows().settings;
    settings.Port = server.serverPort();
    ServerLink &link = session.serverLink();
    // Shorter waits than a user's, so that the picture does not take half a minute.
    link.setReconnectTimeUnit(std::chrono::milliseconds(100));
    link.ConnectToServer();
    waitFor([&link] { return link.reconnectSecondsLeft() == 8; }, 10000);
    camera.shoot(main, QStringLiteral("main-chat-reconnecting"));
    link.CloseServerLink();
}

// The tray icon with the count of the lines that came while the main window was hidden.
void shootTray(Camera &camera, ClientSession &session, TFormMain *main)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QTextStream(stderr) << "screenshots: no system tray, no picture of the tray icon" << Qt::endl;
        return;
    }
    main->hide();
    for (const char *text : {"Ci sei?", "Rispondi :)", "Dai!"})
        emit session.lineArrived(chatLine(ChatLine::Kind::PrivateMessage, QStringLiteral("bruno"), lines({text})));
    QCoreApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    camera.shootScreen(QRect(screen.right() - 299, screen.top(), 300, 60), QStringLiteral("tray"));
    main->show();
}

// Servers of the Server program, each on its loopback address, stopped with the object.
class LoopbackServers
{
public:
    explicit LoopbackServers(const QString &program)
        : m_program(program)
    {
    }
    ~LoopbackServers()
    {
        for (const auto &server : m_servers) {
            server->terminate();
            server->waitForFinished(5000);
        }
    }

    bool start(const QString &address, quint16 port, const QString &name)
    {
        auto server = std::make_unique<QProcess>();
        server->start(m_program, {QStringLiteral("--headless"), QStringLiteral("--address"), address,
                                  QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"), name});
        QByteArray errors;
        const bool listening = server->waitForStarted() && waitFor([&] {
            errors += server->readAllStandardError();
            return errors.contains("in ascolto");
        }, 10000);
        if (!listening)
            QTextStream(stderr) << "screenshots: no server on " << address << ": " << errors << Qt::endl;
        m_servers.push_back(std::move(server));
        return listening;
    }

private:
    QString m_program;
    std::vector<std::unique_ptr<QProcess>> m_servers;
};

// The page "Connessione" after "Cerca" found two servers and one was chosen,
// and after "Verifica connessione" of a server that does not offer the TLS asked for.
void shootServerSearch(Camera &camera, TFormOpzioni *options)
{
    const QString program = qEnvironmentVariable("TRAMELLA_SERVER");
    if (program.isEmpty()) {
        QTextStream(stderr) << "screenshots: TRAMELLA_SERVER not set, no pictures of the search" << Qt::endl;
        return;
    }
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return;
    const quint16 port = probe.serverPort();
    probe.close();
    LoopbackServers servers(program);
    if (!servers.start(QStringLiteral("127.0.0.1"), port, QStringLiteral("Ufficio, primo piano"))
        || !servers.start(QStringLiteral("127.0.0.2"), port, QStringLiteral("Magazzino")))
        return;

    options->setSearchTargets({QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("127.0.0.2"))});
    auto *pages = options->findChild<QTabWidget *>(QStringLiteral("PageControl"));
    auto *search = options->findChild<QPushButton *>(QStringLiteral("ButtonCerca"));
    auto *found = options->findChild<QTreeWidget *>(QStringLiteral("ListServerTrovati"));
    options->show();
    pages->setCurrentWidget(options->findChild<QWidget *>(QStringLiteral("TabSheetConnessione")));
    options->findChild<QLineEdit *>(QStringLiteral("EditPort"))->setText(QString::number(port));
    search->click();
    waitFor([search] { return search->isEnabled(); }, 5000);
    found->sortItems(0, Qt::DescendingOrder);
    found->setCurrentItem(found->topLevelItem(0));
    camera.shoot(options, QStringLiteral("options-connection-search"));

    options->findChild<QCheckBox *>(QStringLiteral("CheckBoxConnessioneCifrata"))->setChecked(true);
    options->findChild<QPushButton *>(QStringLiteral("ButtonVerifica"))->click();
    waitFor([search] { return search->isEnabled(); }, 15000);
    camera.shoot(options, QStringLiteral("options-connection-check"));
    options->reject();
}

// The user list with the three states, as a Server tells them: anna (the
// program) available, bruno away with a text, carla busy; then the menu of
// anna's state from the status bar.
void shootPresence(Camera &camera, ClientSession &session, TFormMain *main)
{
    const QString program = qEnvironmentVariable("TRAMELLA_SERVER");
    QTcpServer probe;
    if (program.isEmpty() || !probe.listen(QHostAddress::LocalHost))
        return;
    const quint16 port = probe.serverPort();
    probe.close();
    LoopbackServers servers(program);
    if (!servers.start(QStringLiteral("127.0.0.1"), port, QStringLiteral("Ufficio")))
        return;
    ClientSettings &settings = *clientWindows().settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = port;
    session.serverLink().ConnectToServer();

    struct Other
    {
        QString name;
        Presence presence;
    };
    const Other others[] = {{QStringLiteral("bruno"), {PresenceState::Away, QStringLiteral("In riunione fino alle 11")}},
                            {QStringLiteral("carla"), {PresenceState::Busy, {}}}};
    std::vector<std::unique_ptr<ClientSettings>> otherSettings;
    std::vector<std::unique_ptr<ClientSession>> otherSessions;
    for (const Other &other : others) {
        auto &record = otherSettings.emplace_back(std::make_unique<ClientSettings>(settings));
        record->Username = other.name;
        record->ProgramDir.clear();
        auto &client = otherSessions.emplace_back(std::make_unique<ClientSession>(*record));
        client->presence().setOwn(other.presence);
        client->serverLink().ConnectToServer();
    }
    auto *list = main->ListBoxClients;
    waitFor([&] {
        return list->count() == 3 && session.presence().of(QStringLiteral("carla")).state == PresenceState::Busy
               && session.presence().of(QStringLiteral("bruno")).state == PresenceState::Away;
    }, 10000);
    main->show();
    main->statusBar()->showMessage(QStringLiteral("Connesso a 127.0.0.1:%1").arg(port));
    camera.shoot(main, QStringLiteral("desktop-presence"));

    PresenceMenu *menu = main->findChild<PresenceButton *>(QStringLiteral("ButtonStato"))->presenceMenu();
    menu->popup(main->mapToGlobal(QPoint(main->width(), main->height())));
    waitFor([menu] { return menu->isVisible(); });
    camera.shoot(menu, QStringLiteral("desktop-presence-menu"));
    menu->hide();

    for (auto &client : otherSessions)
        client->Disconnect();
    session.Disconnect();
    waitFor([&session] { return session.serverLink().state() == ServerLink::State::Disconnected; }, 5000);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tramella"));

    const QString output = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots"))
                               .absolutePath();
    QTemporaryDir programDir;
    if (!QDir().mkpath(output) || !programDir.isValid() || !prepareProgramDir(programDir.path())
        || !prepareHistory(programDir.path())) {
        QTextStream(stderr) << "screenshots: cannot prepare " << output << " or a program folder" << Qt::endl;
        return 1;
    }

    UnattendedPrompts prompts;
    Prompts::install(&prompts);

    // The client is started in its program folder and takes it for ProgramDir.
    QDir::setCurrent(programDir.path());
    ClientSettings settings;
    settings.ProgramDir = programDir.path();
    // The tray icon is made at start-up: give the desktop's tray a moment to be there.
    waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000);
    ClientStartup startup(settings);
    startup.createWindows();
    const ClientWindows &windows = clientWindows();

    Camera camera{QDir(output)};
    fillMainConversation(windows.main);
    windows.main->SetConnected(true);
    TFormPrivate *chat = openPrivateChat(startup.session(), windows.connectionMgr);

    camera.shoot(windows.connectionMgr, QStringLiteral("connection-manager"));
    camera.shoot(windows.main, QStringLiteral("main-chat"));
    // The top of the page: yesterday's lines, greyed, above the separator.
    windows.main->ViewerMessages->verticalScrollBar()->setValue(0);
    camera.shoot(windows.main, QStringLiteral("main-chat-history"));
    camera.shoot(chat, QStringLiteral("private-chat"));
    shootEncryption(camera, windows.main, chat);
    shootHistorySearch(camera, windows.main);
    shootDrawings(camera, windows.drawings);
    shootOptions(camera, windows.options);
    shootServerSearch(camera, windows.options);
    shootPresence(camera, startup.session(), windows.main);
    shootReconnectCountdown(camera, startup.session(), windows.main);
    shootTray(camera, startup.session(), windows.main);

    // Closing ends the chat as the user would; the window deletes itself.
    chat->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return camera.failures() == 0 ? 0 : 1;
}
