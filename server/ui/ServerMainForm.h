#pragma once

#include "clusternode.h"
#include "discoveryresponder.h"
#include "serverconfig.h"
#include "servercore.h"
#include "serverlog.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The server's window: address and port to listen on, start and stop, the
// registered users and the numbered log. A thin view over ServerCore.
// A configuration file, when present, gives the address and port the window
// starts with, and TLS, the address rules, the limits and the answers to
// searches on the LAN every start uses. With a Redis in it, the window's
// server serves one chat together with the other servers on that Redis.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Shows a message box with the given text; replaceable so that tests
    // never block on a modal box.
    using MessageBox = std::function<void(const QString &text)>;
    // Asks the operator which name to release; nothing when cancelled.
    using NameQuestion = std::function<std::optional<QString>()>;

    // With the configuration file Server.ini beside the program, or else the
    // user's own (WindowConfigFile).
    explicit TForm1(QWidget *parent = nullptr);
    // With the configuration file `configFileName`. When it does not exist,
    // the defaults apply and the first start makes it with the fields.
    explicit TForm1(const QString &configFileName, QWidget *parent = nullptr);
    ~TForm1() override;

    void setMessageBox(MessageBox messageBox);
    void setNameQuestion(NameQuestion question);

    bool isListening() const { return m_core.isListening(); }

    void ButtonConnectClick();
    void ButtonRefreshClick();
    // Takes the protection away from the name the operator gives, while listening.
    void ButtonReleaseNameClick();
    // True when the window may close; refuses while users are connected to
    // a listening server.
    bool FormClose();
    void MakeLog(const QString &command, const QString &from, const QString &to, const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createComponents();
    // The configuration file's settings, or the defaults when there is no
    // file; nothing, after a box that tells the error, when the file is wrong.
    std::optional<ServerSettings> readConfiguration();
    // Listens on the address and port typed in the window, with the rest of
    // the configuration file's settings; on failure shows why and leaves the
    // server stopped.
    bool SetupBinding();
    // Makes the configuration file with the fields the server started with,
    // when there is none yet, so the next window starts with them.
    void rememberFields(const QHostAddress &address, quint16 port);
    // Shares the chat through the Redis the settings name, if any.
    void joinCluster(const ServerSettings &settings);
    // The stopped server's chat is its own again; the other servers hear of
    // it at once rather than when its presence expires.
    void leaveCluster();
    void fillClients(const QStringList &userNames);
    void lightBroadcastIndicator();
    void showMessage(const QString &text);

    ServerConfig m_config;
    std::unique_ptr<ClusterNode> m_cluster; // outlives the core it serves
    ServerCore m_core;
    ServerLog m_log;
    DiscoveryResponder m_discovery;
    MessageBox m_messageBox;
    NameQuestion m_nameQuestion;

    QListWidget *ListBoxClients;
    QPushButton *ButtonReleaseName;
    QPushButton *ButtonRefresh;
    QPushButton *ButtonConnect;
    QListWidget *ListBoxLogs;
    QLabel *ImageBroadCastMessage;
    QLabel *Label1;
    QLineEdit *EditServerIp;
    QLabel *Label2;
    QLineEdit *EditServerPort;
};
