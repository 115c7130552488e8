#pragma once

namespace brisvane::app {

// Starts the window application and returns the status of the toolkit's event loop.
int main(int argc, char** argv);

} // namespace brisvane::app
