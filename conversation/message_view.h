// Lines of the message view, received messages, and the input history.
#pragma once

#include <string>

#include "conversation/log.h"
#include "conversation/notify.h"
#include "core/desktop.h"
#include "core/global_var.h"

namespace conv {

// The composed line without line breaks, as the view and the log show it.
// SENDER null: a system line, the text alone. Names and texts are OEM
// code-page bytes, or with UTF8 UTF-8 (names then cut by characters). MARK
// goes before the sender.
std::string compose_line(const core::global_var& g, const std::string* sender,
                         const std::string& text, const std::string& recipient, bool utf8 = false,
                         const std::string& mark = std::string());

// TEXT in the display form, as the input line gets it back.
void record_sent_line(core::global_var& g, const std::string& text);

enum : int { KEY_UP = 38, KEY_DOWN = 40 };

// The message view of one window with the log and the sound it feeds.
class conversation {
 public:
  conversation(core::desktop& d, log_file& log, sound_player& sound)
      : desk_(d), log_(log), sound_(sound) {}

  // Composes one line (time stamp, sender, recipient, text), puts it into
  // the view and, while logging, into the log. Returns it as the view got it.
  std::string add_line(const core::global_var& g, const std::string* sender,
                       const std::string& text, const std::string& recipient);
  // The same with names and text in the display form (UTF-8); the log gets
  // the line in its OEM code page, in the nearest form where it must. MARK
  // (display form) goes right before the sender: how the line travelled.
  std::string add_text_line(const core::global_var& g, const std::string* sender,
                            const std::string& text, const std::string& recipient,
                            const std::string& mark = std::string());

  // A received message (TO_ME: sent to the selected users, this one among
  // them): shown unless Do not disturb, then attention is drawn to it.
  // Sender and text in the OEM code page, or with UTF8 in UTF-8.
  void show_received(const core::global_var& g, bool to_me, const std::string& sender,
                     const std::string& text, bool utf8 = false,
                     const std::string& mark = std::string());

  // Up or Down while the input line has the focus.
  void recall_sent_line(core::global_var& g, int key);

  void clear();

 private:
  std::string put_line(const core::global_var& g, const std::string* sender,
                       const std::string& text, const std::string& recipient, bool utf8,
                       const std::string& mark = std::string());

  core::desktop& desk_;
  log_file& log_;
  sound_player& sound_;
};

}  // namespace conv
