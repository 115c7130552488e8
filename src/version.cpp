/*
 * Gives the manifest address its definition, taken from the build setting.
 */
#include "version.h"

namespace brisvane {

const char* const MANIFIESTO = BRISVANE_MANIFIESTO;

} // namespace brisvane
