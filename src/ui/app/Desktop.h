#pragma once

#include <QString>

namespace tulvex::ui {

// Starts the desktop program on the given data folder; returns the exit code.
int RunDesktop(int argc, char** argv, const QString& dataDir);

} // namespace tulvex::ui
