// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

namespace brisvane {

// The command-line merge: -o OUTPUT and one or more input PDFs. Returns 0 on success, 1 when the merge
// fails; rejected arguments end with status 2 (help with 0). Never creates a window or a QApplication.
int run_cli(int argc, char** argv);

} // namespace brisvane
