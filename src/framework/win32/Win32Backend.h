// The Win32 backend's window type. Internal to src/framework/win32.
#pragma once

#include <cstdint>
#include <vector>

#include "Backend.h"
#include "Win32Ui.h"

namespace afx_win32 {

struct Win32Window : BackendWindow, win32ui::DialogEvents {
  using BackendWindow::BackendWindow;

  bool Message(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
               std::intptr_t* result) override;
  void Command(int id) override;
  void MenuOpening() override;

  std::vector<std::uint16_t> words;  // the in-memory template
  win32ui::Handle hwnd = nullptr;
  win32ui::Handle initialFocus = nullptr;  // given the focus when shown
  std::size_t mirroredItems = 0;           // portable menu items in the real system menu
  unsigned dispatching = 0;                // the routed message being handled
  bool passOn = false;                     // it goes to the dialog manager's default
  bool inPaint = false;
  win32ui::PaintStorage paint{};
  win32ui::Handle paintDc = nullptr;
};

}  // namespace afx_win32
