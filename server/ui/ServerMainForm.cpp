/*
 * Builds the server's control window on fixed pixel geometry and wires it to the chat core, the
 * LAN discovery responder and an optional cluster node. A click on the connect button reads the
 * configuration file and puts the typed address and port over it. It then joins the cluster before
 * the core listens; on success it writes a first configuration file and starts discovery. A second
 * click stops discovery, the core and the cluster in that order. The button's caption holds the
 * started or stopped state, and message boxes and the name prompt go through replaceable function
 * members.
 */
#include "ServerMainForm.h"

#include <optional>

#include <QCloseEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include "ports.h"
#include "windowconfigfile.h"

namespace {

// These captions are the window's running flag: ButtonConnectClick compares the button's text with
// ConnectCaption to pick start or stop, so the button must only ever show one of these two
// strings.
const QString ConnectCaption = QStringLiteral("Connetti");
const QString DisconnectCaption = QStringLiteral("Disconnetti");

// Creates a child of `parent` at an absolute rectangle; the parent owns and deletes it, so the
// returned pointer is never freed here.
template<typename Widget>
Widget *place(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

// A label at `position` whose caption must end before `right`: a font whose
// caption is wider is made smaller, so the caption never hides under its field.
QLabel *placeLabel(QWidget *parent, const char *name, const QPoint &position, const QString &caption, int right)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    // Shrinks in half-point steps while the caption is wider than right minus x; for example
    // "Porta:" at x 324 with right 360 gets 36 pixels. The loop also stops once the size is no
    // longer above 6 points, whatever the width.
    while (QFontMetrics(font).horizontalAdvance(caption) > right - position.x() && font.pointSizeF() > 6)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    label->setFont(font);
    // The size is adjusted after the font is set, so the label's box follows the shrunk font; the
    // move then fixes its top-left corner.
    label->adjustSize();
    label->move(position);
    return label;
}

} // namespace

// Delegates to the other constructor with the path WindowConfigFile::locate picks.
TForm1::TForm1(QWidget *parent)
    : TForm1(WindowConfigFile::locate(), parent)
{
}

// The widgets are created before the file is read, so an address and port from the file replace
// the defaults createComponents typed into the fields.
TForm1::TForm1(const QString &configFileName, QWidget *parent)
    : QWidget(parent)
    , m_config(configFileName)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Message Server V 0.1"));
    // The window's fixed places were laid out for a small dialog font.
    QFont font = this->font();
    font.setPointSize(8);
    setFont(font);
    resize(432, 203);
    move(315, 164);
    createComponents();

    // Default dialogs; setMessageBox and setNameQuestion can replace either afterwards.
    m_messageBox = [this](const QString &text) { QMessageBox::warning(this, windowTitle(), text); };
    m_nameQuestion = [this]() -> std::optional<QString> {
        bool accepted = false;
        const QString name = QInputDialog::getText(
            this, QStringLiteral("Libera nome"),
            QStringLiteral("Nome da liberare (perde la password e i messaggi in attesa):"), QLineEdit::Normal, {},
            &accepted);
        // Cancel gives nothing; an accepted empty entry still gives an empty string, which
        // ButtonReleaseNameClick then ignores.
        return accepted ? std::optional(name) : std::nullopt;
    };

    connect(ButtonConnect, &QPushButton::clicked, this, &TForm1::ButtonConnectClick);
    connect(ButtonRefresh, &QPushButton::clicked, this, &TForm1::ButtonRefreshClick);
    connect(ButtonReleaseName, &QPushButton::clicked, this, &TForm1::ButtonReleaseNameClick);
    connect(&m_core, &ServerCore::RefreshClients, this, &TForm1::fillClients);
    connect(&m_core, &ServerCore::logRequested, this, &TForm1::MakeLog);
    connect(&m_core, &ServerCore::broadcastIndicatorLit, this, &TForm1::lightBroadcastIndicator);
    // Queued: a modal box must not open in the middle of a packet's handling.
    connect(&m_core, &ServerCore::errorRaised, this, &TForm1::showMessage, Qt::QueuedConnection);
    // Discovery messages always enter the log with the same command, sender and receiver.
    connect(&m_discovery, &DiscoveryResponder::logRequested, this, [this](const QString &message) {
        MakeLog(QStringLiteral("Ricerche"), QStringLiteral("Server"), QStringLiteral("Server"), message);
    });

    // The file's address and port fill the fields. A wrong file is told when
    // the server is started, the first moment it matters.
    if (QFileInfo::exists(configFileName)) {
        QString error;
        if (const std::optional<ServerSettings> settings = m_config.load(&error)) {
            // Only the address and port go into the fields; every other setting is read again by
            // readConfiguration at each start.
            EditServerIp->setText(settings->address.toString());
            EditServerPort->setText(QString::number(settings->port));
        }
    }
}

TForm1::~TForm1() = default;

// The fixed rectangles assume the 8-point font and the 432 by 203 size the constructor sets first.
void TForm1::createComponents()
{
    ListBoxClients = place<QListWidget>(this, "ListBoxClients", {8, 8, 113, 103});
    ListBoxClients->setToolTip(QStringLiteral("Utenti Connessi"));

    ButtonReleaseName = place<QPushButton>(this, "ButtonReleaseName", {8, 118, 113, 25});
    ButtonReleaseName->setText(QStringLiteral("Libera nome…"));
    ButtonReleaseName->setToolTip(QStringLiteral("Toglie la password a un nome protetto, per chi l'ha dimenticata."));
    // Releasing a name is enabled only while listening; ButtonConnectClick switches it together
    // with the caption.
    ButtonReleaseName->setEnabled(false);

    ButtonRefresh = place<QPushButton>(this, "ButtonRefresh", {8, 144, 113, 25});
    ButtonRefresh->setText(QStringLiteral("Refresh"));
    ButtonRefresh->setToolTip(QStringLiteral("Aggiorna la lista degli utenti."));

    ButtonConnect = place<QPushButton>(this, "ButtonConnect", {8, 170, 113, 25});
    ButtonConnect->setText(ConnectCaption);
    ButtonConnect->setToolTip(QStringLiteral("Connetti il Server"));

    ListBoxLogs = place<QListWidget>(this, "ListBoxLogs", {128, 8, 297, 161});
    ListBoxLogs->setToolTip(QStringLiteral("Server Logs"));

    // Lies over the log list; stays empty until the first packet with Extra fields goes out.
    ImageBroadCastMessage = place<QLabel>(this, "ImageBroadCastMessage", {312, 40, 9, 9});
    ImageBroadCastMessage->setToolTip(QStringLiteral("Conferma Invio Messaggi"));
    // The log list was created earlier and would be drawn over the indicator; raising puts the
    // label on top.
    ImageBroadCastMessage->raise();

    Label1 = placeLabel(this, "Label1", {130, 180}, QStringLiteral("Indirizzo:"), 176);
    EditServerIp = place<QLineEdit>(this, "EditServerIp", {176, 176, 137, 21});
    EditServerIp->setText(QStringLiteral("127.0.0.1"));
    Label2 = placeLabel(this, "Label2", {324, 180}, QStringLiteral("Porta:"), 360);
    EditServerPort = place<QLineEdit>(this, "EditServerPort", {360, 176, 64, 21});
    EditServerPort->setText(QString::number(Ports::DefaultPort));

    ButtonConnect->setFocus();
}

void TForm1::setMessageBox(MessageBox messageBox)
{
    m_messageBox = std::move(messageBox);
}

// On a failed start, SetupBinding has already shown why, and the caption and buttons stay as they
// were, so the next click tries to start again.
void TForm1::ButtonConnectClick()
{
    if (ButtonConnect->text() == ConnectCaption) {
        if (!SetupBinding())
            return;
        ButtonConnect->setText(DisconnectCaption);
        ButtonConnect->setToolTip(QStringLiteral("Spegni il server"));
        ButtonReleaseName->setEnabled(true);
    } else {
        // Discovery goes quiet before the core stops, and the cluster is left last; the client
        // list is cleared because nothing refreshes it once stopped.
        m_discovery.stop();
        m_core.stop();
        leaveCluster();
        ButtonConnect->setText(ConnectCaption);
        ButtonConnect->setToolTip(QStringLiteral("Avvia il server"));
        ListBoxClients->clear();
        ButtonReleaseName->setEnabled(false);
    }
}

// dataDir defaults to the configuration file's folder, also when the file names none; for
// /etc/chat/Server.ini the data goes in /etc/chat.
std::optional<ServerSettings> TForm1::readConfiguration()
{
    ServerSettings defaults;
    // The window keeps its data beside its settings.
    defaults.dataDir = QFileInfo(m_config.fileName()).absolutePath();
    // A missing file is no error: the defaults are returned and the first successful start writes
    // the file.
    if (!QFileInfo::exists(m_config.fileName()))
        return defaults;
    QString error;
    std::optional<ServerSettings> settings = m_config.load(&error);
    if (settings && settings->dataDir.isEmpty())
        settings->dataDir = defaults.dataDir;
    // A failed load shows the reason and returns nothing, so SetupBinding starts nothing.
    if (!settings) {
        showMessage(error
                    + QStringLiteral("\nIl server resta fermo finché il file non è corretto: "
                                     "correggi il file, o toglilo, e premi di nuovo Connetti."));
    }
    return settings;
}

// Configuration, address and port are all checked before anything starts. The cluster is joined
// before listening, so a listen failure has to undo it with leaveCluster.
bool TForm1::SetupBinding()
{
    std::optional<ServerSettings> settings = readConfiguration();
    if (!settings)
        return false;
    const QString addressText = EditServerIp->text().trimmed();
    const QString portText = EditServerPort->text().trimmed();
    // QHostAddress parses only numeric addresses, so a host name such as "localhost" gives a null
    // address here.
    const QHostAddress address(addressText);
    if (address.isNull()) {
        showMessage(QStringLiteral("Indirizzo non valido: \"%1\".").arg(addressText));
        return false;
    }
    const std::optional<quint16> port = Ports::parse(portText);
    if (!port) {
        showMessage(QStringLiteral("Porta non valida: \"%1\".").arg(portText));
        return false;
    }
    settings->address = address;
    settings->port = *port;
    joinCluster(*settings);
    if (!m_core.listen(*settings)) {
        showMessage(QStringLiteral("Impossibile avviare il server su %1:%2: %3")
                        .arg(addressText, portText, m_core.errorString()));
        leaveCluster();
        return false;
    }
    // The file is written only after listening succeeded, so fields that fail never become the
    // next window's defaults.
    rememberFields(address, *port);
    if (settings->discovery) {
        // Discovery answers with the core's actual ports and a callback, so each answer reads the
        // client count at that moment.
        m_discovery.start(address, {settings->name, m_core.serverPort(), m_core.tlsPort(),
                                    [this] { return m_core.clientCount(); }});
    }
    return true;
}

void TForm1::rememberFields(const QHostAddress &address, quint16 port)
{
    // An existing file is never overwritten: only the first start's fields are kept, and a write
    // failure only reaches the log.
    if (QFileInfo::exists(m_config.fileName()))
        return;
    QString error;
    if (!WindowConfigFile::create(m_config.fileName(), address, port, &error))
        MakeLog(QStringLiteral("Impostazioni"), QStringLiteral("Server"), QStringLiteral("Server"), error);
}

void TForm1::joinCluster(const ServerSettings &settings)
{
    // A null node means the settings name no cluster; the core then serves alone.
    m_cluster = ClusterNode::fromSettings(settings);
    if (!m_cluster)
        return;
    connect(m_cluster.get(), &ClusterNode::logRequested, this, &TForm1::MakeLog);
    m_cluster->serve(m_core);
}

void TForm1::leaveCluster()
{
    if (!m_cluster)
        return;
    // The core is detached from the node before the node starts leaving.
    m_core.serveAlone();
    // Lives on until Redis has taken its goodbye, or the window goes.
    ClusterNode *node = m_cluster.release();
    // Once released from the unique pointer, the window's parenthood deletes the node if leave's
    // callback never runs; otherwise deleteLater frees it once leave completes.
    node->setParent(this);
    node->leave([node] { node->deleteLater(); });
}

void TForm1::setNameQuestion(NameQuestion question)
{
    m_nameQuestion = std::move(question);
}

void TForm1::ButtonReleaseNameClick()
{
    const std::optional<QString> name = m_nameQuestion();
    if (!name || name->trimmed().isEmpty())
        return;
    const QString who = name->trimmed();
    // The store answers later, and the window may be gone by then; the QPointer turns that into a
    // silent return.
    const QPointer<TForm1> self(this);
    m_core.releaseName(who.toUtf8(), [self, who](NameStore::Change change) {
        if (!self || change == NameStore::Change::Done) // the core logs the release
            return;
        // Conflict means the name had no protection; any other failure is reported as the name
        // store not answering.
        self->showMessage(change == NameStore::Change::Conflict
                              ? QStringLiteral("Il nome %1 non è protetto.").arg(who)
                              : QStringLiteral("Nome %1 non liberato: l'archivio dei nomi non risponde.").arg(who));
    });
}

void TForm1::ButtonRefreshClick()
{
    // Pulls the names from the core at once; the same fillClients also takes the core's
    // RefreshClients signal.
    fillClients(m_core.userNames());
}

bool TForm1::FormClose()
{
    // Closing is refused only when both hold: with the server stopped, the window closes whatever
    // the client count says.
    if (m_core.clientCount() > 0 && m_core.isListening()) {
        showMessage(QStringLiteral("Non è possibile chiudere il Server mentre è connesso!"));
        return false;
    }
    return true;
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TForm1::MakeLog(const QString &command, const QString &from, const QString &to, const QString &message)
{
    // m_log turns the four parts into the numbered line that is shown.
    ListBoxLogs->addItem(m_log.MakeLog(command, from, to, message));
}

void TForm1::fillClients(const QStringList &userNames)
{
    // The whole list is replaced, so a user who left disappears on the next fill.
    ListBoxClients->clear();
    ListBoxClients->addItems(userNames);
}

void TForm1::lightBroadcastIndicator()
{
    // The pixmap takes the label's 9 by 9 size; nothing in this window clears it once lit.
    QPixmap green(ImageBroadCastMessage->size());
    green.fill(Qt::green);
    ImageBroadCastMessage->setPixmap(green);
}

void TForm1::showMessage(const QString &text)
{
    // With no message box set, the text is dropped without a trace.
    if (m_messageBox)
        m_messageBox(text);
}
