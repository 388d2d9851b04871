#include "conversation/message_view.h"

#include <cstdio>
#include <memory>

#include "conversation/safe_text.h"
#include "core/desktop.h"
#include "core/ids.h"
#include "platform/platform.h"

namespace conv {

namespace {

// Names live in 16-byte fields; a line in a 1024-byte buffer.
constexpr std::size_t name_field = 15;
constexpr std::size_t line_limit = 1023;

}  // namespace

std::string compose_line(const core::global_var& g, const std::string* sender,
                         const std::string& text, const std::string& recipient) {
  std::string line;
  if (sender) {
    if (g.InsertTime == 1 || g.InsertTime == 2) {
      plat::local_time t = plat::now_local();
      char stamp[16];
      if (g.InsertTime == 2)
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
      else std::snprintf(stamp, sizeof stamp, "%02d:%02d ", t.hour, t.minute);
      line += stamp;
    }
    line += "(" + sender->substr(0, name_field) + ")";
    if (!recipient.empty()) line += "(" + recipient.substr(0, name_field) + ")";
    line += ": ";
  }
  line += text;
  if (line.size() > line_limit) line.resize(line_limit);
  return line;
}

std::string conversation::add_line(const core::global_var& g, const std::string* sender,
                                   const std::string& text, const std::string& recipient) {
  // Network text never drives a view or the log, and a line break in a
  // message cannot start a line that looks like one from another sender.
  const std::string line = visible_lines(compose_line(g, sender, text, recipient), "\r\n", false);
  std::string shown = plat::oem_to_display(line);
  if (g.addMsgOnTop) desk_.view_prepend(shown);
  else desk_.view_append(shown);
  // OEM bytes: only what is below 0x20 or 0x7F is a control.
  if (g.EnableLog) log_.write(line + "\r\n");
  return shown;
}

void conversation::show_received(const core::global_var& g, bool to_me, const std::string& sender,
                                 const std::string& text) {
  if (g.Status == core::STATUS_DND) return;
  add_line(g, &sender, text, to_me ? g.activeUserName : std::string());
  notify_message(g, desk_, sound_, to_me);
}

void record_sent_line(core::global_var& g, const std::string& text) {
  if (g.sentLines.add(std::make_unique<std::string>(text)) != g.sentLines.failed)
    g.sentLinePos = g.sentLines.count();
}

void conversation::recall_sent_line(core::global_var& g, int key) {
  core::desktop& d = desk_;
  if (!d.input_has_focus()) return;
  int n = g.sentLines.count();
  if (key == KEY_UP) {
    if (g.sentLinePos <= 0) return;
    --g.sentLinePos;
    d.input_set(plat::oem_to_display(*g.sentLines[g.sentLinePos]));
  } else if (key == KEY_DOWN) {
    if (g.sentLinePos >= n) return;
    ++g.sentLinePos;
    d.input_set(g.sentLinePos == n ? std::string()
                                   : plat::oem_to_display(*g.sentLines[g.sentLinePos]));
  }
}

void conversation::clear() { desk_.view_clear(); }

}  // namespace conv
