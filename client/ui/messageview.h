#pragma once

#include "chatline.h"
#include "emoticontable.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTextBrowser>

#include <utility>

// A chat window's read-only conversation view. It owns the conversation store
// and the emoticon table; each appended message is rendered as HTML and added
// at the end of the page, which is rebuilt whole only after the view was
// cleared or its font changed. Pictures load only from the program's icone
// folder and links are never followed: the lines are HTML typed by other users.
class MessageView : public QTextBrowser
{
    Q_OBJECT

public:
    explicit MessageView(QWidget *parent = nullptr);

    // Prepares the emoticon table against programDir's icone folder; the
    // owning window calls it once, at its creation.
    void PrepareEmoticonTable(const QString &programDir);

    // Adds a message to the store (prefix on its own line, then the comma
    // text body's lines, UTF-8) and shows it, scrolled to the end.
    void AppendMessage(const QString &prefix, const QByteArray &body);
    // Adds a line of the session the same way, in the markup its kind has;
    // one from before the connection is drawn grey, as the history is.
    void AppendLine(const ChatLine &line);

    // The page's font: the owning window passes its entry box's font. Takes
    // effect, for the whole page, with the next message.
    void setPageFont(const QString &family, int pointSize);

    // Shows lines kept from earlier runs above the conversation, greyed and
    // under a separator line; they are not part of the store, so neither the
    // export nor "Cancella tutto" counts them. An empty list shows none.
    void showHistory(const QList<ChatLine> &lines);

    // "Cancella tutto": empties the view only, history included. The store
    // keeps every line and the next message brings the whole conversation back.
    void clearView();

    // Whether the view shows anything (the export is possible only then).
    bool hasViewText() const;

    // The conversation store, oldest line first.
    const QStringList &MemoMessages() const { return m_memoMessages; }

    // The prepared emoticon table.
    const EmoticonTable &MemoIcone() const { return m_memoIcone; }

    // The conversation's text as plain text (the history above it left out),
    // after selecting it and scrolling to the end, as the text export takes it.
    QString selectAllPlainText();

    // Only pictures in the program's icone folder; anything else is refused
    // (links, style sheets, pictures elsewhere, web and data addresses).
    QVariant loadResource(int type, const QUrl &name) override;

signals:
    // The view's text was filled, extended or cleared.
    void viewTextChanged();

private:
    enum class Look { Plain, Grey };

    void appendStoreLines(const QStringList &lines, Look look);
    void renderWholePage();
    void appendToPage(QTextDocument *page, const QStringList &lines, Look look);
    // Where the conversation begins on the page, after the history.
    QTextCursor conversationStart() const;
    void scrollToEnd();

    QStringList m_memoMessages;
    // The runs of store lines drawn grey, as [first, end) indexes in order.
    QList<std::pair<qsizetype, qsizetype>> m_greyLines;
    // The history's store lines and the separator after them, empty when there is none.
    QStringList m_historyLines;
    EmoticonTable m_memoIcone;
    QString m_fontFamily;
    int m_pointSize = 8;
    bool m_pageOutdated = true;
};
