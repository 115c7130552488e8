// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The Win32 headers as the platform layer's Windows files include them: without the rarely used parts
// and without the min/max macros that break std::min and std::max. Included only by *_win.cpp files.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
