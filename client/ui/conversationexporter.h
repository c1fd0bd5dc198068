#pragma once

#include "conversationexport.h"

#include <QString>

class MessageView;

// "Salva" of a chat window: asks for a file name and writes the conversation
// of `view` as an HTML page or as the view's plain text, by the extension.
// Failures are told through Prompts. The store is never changed.
void exportConversation(MessageView *view, const QString &username,
                        const Clock &clock = &QDateTime::currentDateTime,
                        const DateTimeFormats &formats = DateTimeFormats::system());
