// The main window of Mervok.exe: the one top-level window. Its commands,
// close requests, posted messages and timers go to the program.
#pragma once

#include <windows.h>

#include "app/program.h"

// Kept on the window (GWLP_USERDATA), handed over at creation.
struct main_window {
  HWND hwnd = nullptr;
  app::program* prog = nullptr;
};

LRESULT CALLBACK MervokWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
