// SPDX-License-Identifier: AGPL-3.0-or-later
#include "version.h"

namespace brisvane {

const char* const MANIFIESTO = BRISVANE_MANIFIESTO;

} // namespace brisvane
