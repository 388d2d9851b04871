// Lines of the message view, received messages, and the input history.
#pragma once

#include <memory>
#include <string>

#include "core/global_var.h"

namespace conv {

// Composes one line (time stamp, sender, recipient, text), puts it into the
// view and, while logging, into the log. SENDER null: a system line, the text
// alone. Names and texts are OEM code-page bytes.
void add_message_line(core::global_var& g, const std::string* sender, const std::string& text,
                      const std::string& recipient);

// The composed line without line breaks, as the view and the log show it.
std::string compose_line(const core::global_var& g, const std::string* sender,
                         const std::string& text, const std::string& recipient);

// WM_USERMSG (TO_ME false) and WM_USERTOMSG (TO_ME true); DATAGRAM is the
// whole received text.
void handle_user_message(core::global_var& g, bool to_me, std::unique_ptr<std::string> datagram);

void record_sent_line(core::global_var& g, const std::string& text);

enum : int { KEY_UP = 38, KEY_DOWN = 40 };
// WM_HISTORY: Up or Down while the input line has the focus.
void recall_sent_line(core::global_var& g, int key);

void clear_messages();

}  // namespace conv
