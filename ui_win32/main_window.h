// The main window of Mervok.exe: the one top-level window, owner of every
// command and of the quit rules.
#pragma once

#include <windows.h>

// Kept on the window (GWLP_USERDATA), handed over at creation.
struct main_window {
  HWND hwnd = nullptr;
};

LRESULT CALLBACK MervokWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
