#pragma once

#include "historyquery.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>
#include <QTimer>

#include <optional>

class HistoryStore;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QSplitter;
class QTableView;
class QTextBrowser;

// What the search dialog makes of its controls and of the lines it finds,
// apart from its widgets.
namespace HistorySearch {

// The table reads this many results at a time, the next as it is scrolled to its end.
inline constexpr int PageSize = 100;
// A double click on a result shows this many lines of its conversation before it and after it.
inline constexpr int ContextLines = 10;
// Where the results' text column holds its rich text (the display role holds it as plain text).
inline constexpr int RichTextRole = Qt::UserRole;

// The first page of the search for the words typed, in `conversation` (none:
// all of them; "": the public chat), from the date `from` to the date `to`
// (a null date leaves its side open; dates the wrong way round are swapped).
HistoryQuery query(const QString &text, const std::optional<QString> &conversation, QDate from, QDate to);

// A conversation as the dialog names it: "Chat pubblica" or the peer's name.
QString conversationName(const QString &conversation);

// One result as its row in the table shows it.
struct ResultRow
{
    QString time;
    QString conversation;
    QString sender;
    // The line's text as rich text, the words matched highlighted; what the
    // users wrote is escaped and never reads as markup.
    QString text;
};

ResultRow resultRow(const StoredLine &stored);

// The lines around a result, oldest first, as rich text: one line each, the
// result's own line (`resultId`) highlighted and anchored as "risultato".
QString contextHtml(const QList<StoredLine> &lines, qint64 resultId);

} // namespace HistorySearch

// "Cerca nella cronologia": finds the lines kept in the history as the user
// types, newest first, within a conversation and dates if the user wants;
// a double click on a result shows the lines around it. An empty text field
// shows the latest lines. The dialog only reads the store.
class HistorySearchDialog : public QDialog
{
    Q_OBJECT

public:
    // `store` outlives the dialog. `conversation` is the one chosen at first:
    // none for all of them, "" for the public chat, else a peer's name.
    HistorySearchDialog(const HistoryStore &store, const std::optional<QString> &conversation,
                        QWidget *parent = nullptr);

private:
    class ResultsModel;

    void buildControls();
    void fillConversations(const std::optional<QString> &conversation);
    std::optional<QString> chosenConversation() const;
    void search();
    void showCount();
    void showContext(const QModelIndex &index);
    void showUnavailable();

    const HistoryStore &m_store;
    ResultsModel *m_results = nullptr;
    // Typing restarts it: one search once the user pauses.
    QTimer m_searchTimer;

    QLineEdit *EditCerca = nullptr;
    QComboBox *ComboConversazione = nullptr;
    QCheckBox *CheckBoxDate = nullptr;
    QDateEdit *DateEditDal = nullptr;
    QDateEdit *DateEditAl = nullptr;
    QSplitter *SplitterRisultati = nullptr;
    QTableView *TableRisultati = nullptr;
    QTextBrowser *ViewerContesto = nullptr;
    QLabel *LabelStato = nullptr;
    QPushButton *ButtonChiudi = nullptr;
};
