#include "NDClientOptionForm.h"
#include "NDClientSplashForm.h"
#include "clientsettings.h"
#include "clientstartup.h"
#include "clientwindows.h"
#include "requiredchild.h"
#include "widgetprompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int WaitMs = 5000;

// Runs `act` on the modal dialog from inside its event loop, once it is open
// and `ready` holds; a test cannot act from its own code while a prompt blocks it.
class DialogWatcher : public QObject
{
public:
    DialogWatcher(std::function<bool()> ready, std::function<void(QDialog &)> act)
        : m_ready(std::move(ready)), m_act(std::move(act))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &DialogWatcher::check);
        m_timer.start();
    }

    bool acted() const { return m_acted; }

private:
    void check()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !m_ready())
            return;
        m_timer.stop();
        m_acted = true;
        m_act(*dialog);
    }

    std::function<bool()> m_ready;
    std::function<void(QDialog &)> m_act;
    QTimer m_timer;
    bool m_acted = false;
};

// Opens the prompt named `prompt` and returns whether its answer reads as
// cancelled; a message has no answer.
bool cancelledAnswer(Prompts &prompts, const QString &prompt)
{
    if (prompt == u"confirm")
        return !prompts.confirm(u"Cancellare tutta la cronologia?"_s);
    if (prompt == u"message") {
        prompts.message(u"Scrivi il messaggio da inviare!"_s);
        return true;
    }
    if (prompt == u"openFileName")
        return prompts.openFileName(u"Seleziona il file da inviare"_s, u"Tutti i file (*)"_s).isEmpty();
    if (prompt == u"saveFileName")
        return prompts.saveFileName(u"Salva"_s, u"Pagina web (*.html)"_s, u"chat.html"_s, u"html"_s).isEmpty();
    if (prompt == u"chooseFont")
        return !prompts.chooseFont(FontSettings()).has_value();
    if (prompt == u"password")
        return !prompts.password(u"Il nome <b>anna</b> è protetto.\nScrivi la sua password:"_s).has_value();
    return !prompts.chooseColor(0xff0000).has_value();
}

} // namespace

// The real message boxes and dialogs, driven headless: what owns them while
// they are open, and the first start's question over the splash.
class TestWidgetPrompts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartQuestionOutlivesTheSplash_data();
    void firstStartQuestionOutlivesTheSplash();
    void dialogGoesAwayWithItsWindow_data();
    void dialogGoesAwayWithItsWindow();
    void passwordIsTypedUnseen();

private:
    WidgetPrompts m_prompts;
};

void TestWidgetPrompts::initTestCase()
{
    Prompts::install(&m_prompts);
}

void TestWidgetPrompts::firstStartQuestionOutlivesTheSplash_data()
{
    QTest::addColumn<bool>("search");
    QTest::newRow("Sì") << true;
    QTest::newRow("No") << false;
}

// The question comes while the splash is on screen, and the splash closes
// and is deleted a tick after loading, while the user has not answered yet.
void TestWidgetPrompts::firstStartQuestionOutlivesTheSplash()
{
    QFETCH(bool, search);
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    ClientSettings settings;
    settings.ProgramDir = programDir.path();
    ClientStartup startup(settings);
    startup.createWindows();
    TFormOpzioni *options = clientWindows().options;
    options->setSearchTargets({QHostAddress(QHostAddress::LocalHost)});
    const QPointer<TFormSplash> splash = startup.splash();
    QVERIFY(splash);

    QString question;
    bool shownAfterSplash = false;
    const DialogWatcher user([&splash] { return !splash; },
                             [&](QDialog &dialog) {
                                 auto *box = qobject_cast<QMessageBox *>(&dialog);
                                 if (!box)
                                     return dialog.reject();
                                 question = box->text();
                                 shownAfterSplash = box->isVisible();
                                 box->button(search ? QMessageBox::Yes : QMessageBox::No)->click();
                             });
    QTRY_VERIFY_WITH_TIMEOUT(user.acted(), WaitMs);
    QCOMPARE(question, u"Cercare un server sulla rete locale?"_s);
    QVERIFY(shownAfterSplash);

    QTRY_COMPARE_WITH_TIMEOUT(options->isVisible(), search, WaitMs);
    if (!search)
        return;
    QCOMPARE(requiredChild<QTabWidget>(options, u"PageControl"_s)->currentWidget()->objectName(),
             u"TabSheetConnessione"_s);
    QTRY_VERIFY_WITH_TIMEOUT(requiredChild<QPushButton>(options, u"ButtonCerca"_s)->isEnabled(), WaitMs);
}

void TestWidgetPrompts::dialogGoesAwayWithItsWindow_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::newRow("question") << u"confirm"_s;
    QTest::newRow("message") << u"message"_s;
    QTest::newRow("open a file") << u"openFileName"_s;
    QTest::newRow("save a file") << u"saveFileName"_s;
    QTest::newRow("font") << u"chooseFont"_s;
    QTest::newRow("colour") << u"chooseColor"_s;
    QTest::newRow("password") << u"password"_s;
}

// A window that deletes itself when it closes (a private chat its peer
// ended) closes while a dialog over it is open: the dialog goes with it and
// counts as cancelled.
void TestWidgetPrompts::dialogGoesAwayWithItsWindow()
{
    QFETCH(QString, prompt);
    QPointer<QWidget> window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    QPointer<QDialog> opened;
    const DialogWatcher closer([] { return true; },
                               [&](QDialog &dialog) {
                                   opened = &dialog;
                                   window->close();
                                   // A dialog that stayed would hold the test up.
                                   QTimer::singleShot(WaitMs, &dialog, &QDialog::reject);
                               });
    QVERIFY(cancelledAnswer(m_prompts, prompt));
    QVERIFY(closer.acted());
    QVERIFY(!window);
    QVERIFY(!opened);
}

// The password dialog hides what is typed and returns it as typed, spaces
// included; the name in its text is bold, its line break a line break.
void TestWidgetPrompts::passwordIsTypedUnseen()
{
    QString label;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    const DialogWatcher typist([] { return true; }, [&](QDialog &dialog) {
        auto *field = dialog.findChild<QLineEdit *>();
        QVERIFY(field);
        echo = field->echoMode();
        if (auto *text = dialog.findChild<QLabel *>())
            label = text->text();
        field->setText(u" parola segreta "_s);
        QMetaObject::invokeMethod(&dialog, &QDialog::accept, Qt::QueuedConnection);
    });
    const std::optional<QString> typed = m_prompts.password(u"Il nome <b>anna</b> è protetto.\nScrivi la sua password:"_s);
    QVERIFY(typist.acted());
    QCOMPARE(typed, std::optional(u" parola segreta "_s));
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(label, u"Il nome <b>anna</b> è protetto.<br>Scrivi la sua password:"_s);
}

QTEST_MAIN(TestWidgetPrompts)
#include "tst_widgetprompts.moc"
