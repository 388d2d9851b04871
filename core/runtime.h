// Bringing the program up, reconfiguring it and taking it down; the handlers
// of the internal messages and timers that every user interface shares.
#pragma once

#include <cstdint>
#include <string>

#include "core/global_var.h"

namespace core {

// Configures the running program from the settings: FULL once at start-up,
// then partially with the steps named by changeFlags.
void apply_settings(global_var& g, bool full);

// The handlers of WM_USERID, WM_USERMSG, WM_USERTOMSG and WM_HISTORY. True
// when MSG was one of them; the heap texts are freed in every case.
bool handle_posted(global_var& g, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

// Frees the heap texts of a posted message that will never be handled.
void discard_posted(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);

// Timer 1000 runs a discovery round.
void on_timer(global_var& g, int id);

// Commands shared by the user interfaces.
void set_status(global_var& g, short status);
void use_user_name(global_var& g, int which);  // 1 or 2
void refresh(global_var& g);                   // a discovery round now

// Text 71 filled: "Mervok v2.3. User: anna (Away)"; display form.
std::string window_title(const global_var& g);
// Text 73 filled, at most 63 characters.
std::string tray_tip(const global_var& g);

// The destruction of the main window after a granted close, in order:
// timers, log, sound, receiver. The sockets close with close_program.
void shut_down(global_var& g);
void close_program();

}  // namespace core
