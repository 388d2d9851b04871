// The numbered texts and the ways errors reach the user.
#pragma once

#include <string>

#include "core/desktop.h"

namespace core {

// The text with that number; "" for a number without text.
std::string text_of(int number);

// Fills the single placeholder of text NUMBER with CODE (%d, %u or 0x%x as
// the text has it).
std::string text_with_code(int number, long long code);

// Modal box, caption "Error", error icon, OK.
void error_box(reporter& r, const std::string& text);
void report_text(reporter& r, int number);
void report_text_code(reporter& r, int number, long long code);
// Modal box with the given caption and buttons; an empty caption reads "Error".
int caption_box(reporter& r, const std::string& text, const std::string& caption,
                box_buttons buttons, box_icon icon = box_icon::question);

// "Online", "Away", "DND"; "" for any other status.
const char* status_name(int status);

}  // namespace core
