#include "conversation/message_view.h"

#include <cstdio>
#include <memory>

#include "conversation/safe_text.h"
#include "core/desktop.h"
#include "core/ids.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace conv {

namespace {

// Names live in 16-byte fields; a line in a 1024-byte buffer.
constexpr std::size_t name_field = 15;
constexpr std::size_t line_limit = 1023;

}  // namespace

std::string compose_line(const core::global_var& g, const std::string* sender,
                         const std::string& text, const std::string& recipient, bool utf8,
                         const std::string& mark) {
  const auto name = [utf8](const std::string& n) {
    return utf8 ? core::utf8_head(n, name_field) : n.substr(0, name_field);
  };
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
    line += mark + "(" + name(*sender) + ")";
    if (!recipient.empty()) line += "(" + name(recipient) + ")";
    line += ": ";
  }
  line += text;
  // A UTF-8 line comes from one datagram or one typed line: bounded, and
  // not to be cut inside a character.
  if (!utf8 && line.size() > line_limit) line.resize(line_limit);
  return line;
}

std::string conversation::add_line(const core::global_var& g, const std::string* sender,
                                   const std::string& text, const std::string& recipient) {
  return put_line(g, sender, text, recipient, false);
}

std::string conversation::add_text_line(const core::global_var& g, const std::string* sender,
                                        const std::string& text, const std::string& recipient,
                                        const std::string& mark) {
  return put_line(g, sender, text, recipient, true, mark);
}

std::string conversation::put_line(const core::global_var& g, const std::string* sender,
                                   const std::string& text, const std::string& recipient, bool utf8,
                                   const std::string& mark) {
  // Network text never drives a view or the log, and a line break in a
  // message cannot start a line that looks like one from another sender.
  // OEM bytes: only what is below 0x20 or 0x7F is a control; UTF-8 has C1 too.
  const std::string line =
      visible_lines(compose_line(g, sender, text, recipient, utf8, mark), "\r\n", utf8);
  std::string shown = utf8 ? line : plat::oem_to_display(line);
  if (g.addMsgOnTop) desk_.view_prepend(shown);
  else desk_.view_append(shown);
  if (g.EnableLog) log_.write((utf8 ? plat::display_to_oem(line) : line) + "\r\n");
  return shown;
}

void conversation::show_received(const core::global_var& g, bool to_me, const std::string& sender,
                                 const std::string& text, bool utf8, const std::string& mark) {
  if (g.Status == core::STATUS_DND) return;
  if (utf8) {
    add_text_line(g, &sender, text, to_me ? g.shown_name() : std::string(), mark);
  } else if (!mark.empty()) {
    const std::string from = plat::oem_to_display(sender);
    add_text_line(g, &from, plat::oem_to_display(text), to_me ? g.shown_name() : std::string(),
                  mark);
  } else if (to_me && !g.activeUserNameUtf8.empty()) {
    // An old peer's line to a name the OEM page cannot hold names it whole.
    const std::string from = plat::oem_to_display(sender);
    add_text_line(g, &from, plat::oem_to_display(text), g.shown_name());
  } else {
    add_line(g, &sender, text, to_me ? g.activeUserName : std::string());
  }
  // The notice shows the line as the view does: controls visible, names cut.
  const std::string from = utf8 ? sender : plat::oem_to_display(sender);
  const std::string said = utf8 ? text : plat::oem_to_display(text);
  notify_message(g, desk_, sound_, to_me, listed_name(core::utf8_head(from, name_field), true),
                 visible_lines(said, "\n", true));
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
    d.input_set(*g.sentLines[g.sentLinePos]);
  } else if (key == KEY_DOWN) {
    if (g.sentLinePos >= n) return;
    ++g.sentLinePos;
    d.input_set(g.sentLinePos == n ? std::string() : *g.sentLines[g.sentLinePos]);
  }
}

void conversation::clear() { desk_.view_clear(); }

}  // namespace conv
