// Sound: a media-control command interface for sound files, and the speaker.
#pragma once

#include <string>

namespace plat {

// Runs one media-control command string ("open \"FILE\" alias NAME wait",
// "play NAME wait", "close NAME wait"). Returns 0 or an error code;
// mci_error_text describes a code. Play and close of an alias that is not
// open fail with a code and change nothing. Windows: mciSendStringA. POSIX:
// the same three commands on decoded sound files played through the sound
// server; play without a reachable server fails.
int mci_command(const std::string& command);
std::string mci_error_text(int code);

// Sounds a tone of FREQ_HZ for DURATION_MS and returns when it has ended;
// a tone that cannot sound is silent but lasts as long. Windows: Beep.
// POSIX: a generated sine wave through the sound server.
void speaker_tone(unsigned freq_hz, unsigned duration_ms);

// From another thread: makes the sound playing now (a tone, or the file
// open under ALIAS) end soon, and every later play or tone end at once, so
// that the thread playing can be stopped promptly even when the stop comes
// just before its play begins. Open and close still work.
void sound_abort(const std::string& alias);
// Plays normally again after sound_abort. For the owner of the playing
// thread, while that thread is not playing (before it starts it).
void sound_resume();

}  // namespace plat
