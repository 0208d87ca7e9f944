// The style bits and class atoms of an in-memory dialog template, as the
// Windows ABI fixes them. Kept free of <windows.h> so that the template
// writer (which sees the framework's types) can use them; Win32Ui.cpp checks
// every value against the system's headers.
#pragma once

#include <cstdint>

namespace afx_win32 {

// Window styles.
constexpr std::uint32_t kWsPopup = 0x80000000u;
constexpr std::uint32_t kWsChild = 0x40000000u;
constexpr std::uint32_t kWsVisible = 0x10000000u;
constexpr std::uint32_t kWsCaption = 0x00C00000u;
constexpr std::uint32_t kWsBorder = 0x00800000u;
constexpr std::uint32_t kWsSysMenu = 0x00080000u;
constexpr std::uint32_t kWsGroup = 0x00020000u;
constexpr std::uint32_t kWsTabStop = 0x00010000u;
constexpr std::uint32_t kWsMinimizeBox = 0x00020000u;
constexpr std::uint32_t kWsMaximizeBox = 0x00010000u;
constexpr std::uint32_t kWsExAppWindow = 0x00040000u;

// Dialog styles.
constexpr std::uint32_t kDsModalFrame = 0x80u;
constexpr std::uint32_t kDsSetFont = 0x40u;
constexpr std::uint32_t kDs3dLook = 0x04u;
constexpr std::uint32_t kDsCenter = 0x0800u;

// Control styles.
constexpr std::uint32_t kBsPushButton = 0x0u;
constexpr std::uint32_t kBsDefPushButton = 0x1u;
constexpr std::uint32_t kBsGroupBox = 0x7u;
constexpr std::uint32_t kEsLeft = 0x0u;
constexpr std::uint32_t kEsMultiline = 0x4u;
constexpr std::uint32_t kEsPassword = 0x20u;
constexpr std::uint32_t kEsAutoHScroll = 0x80u;
constexpr std::uint32_t kSsLeft = 0x0u;
constexpr std::uint32_t kSsIcon = 0x3u;
constexpr std::uint32_t kSsNoPrefix = 0x80u;

// Predefined window classes, by atom.
constexpr std::uint16_t kButtonAtom = 0x0080;
constexpr std::uint16_t kEditAtom = 0x0081;
constexpr std::uint16_t kStaticAtom = 0x0082;

}  // namespace afx_win32
