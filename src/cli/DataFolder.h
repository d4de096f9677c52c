#pragma once

#include "cli/Commands.h"

namespace tulvex::cli {

// The data folder of a headless command: its settings read and the local
// database opened (and brought up to date) on this thread. When the object
// goes, the database and this thread's kept network connections are closed.
class OpenDataFolder {
public:
    OpenDataFolder() = default;
    OpenDataFolder(const OpenDataFolder&) = delete;
    OpenDataFolder& operator=(const OpenDataFolder&) = delete;
    ~OpenDataFolder();

    // False when the database cannot be opened; the reason is written to err.
    bool open(const Invocation& inv, QTextStream& err);

private:
    bool open_ = false;
};

} // namespace tulvex::cli
