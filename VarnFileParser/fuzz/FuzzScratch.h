#pragma once
// A private scratch folder for a fuzz run, with its own registry store, removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

struct FuzzScratch {
    std::string dir;
    FuzzScratch()
    {
        dir = std::filesystem::temp_directory_path().string() + "/telvane-fuzz-XXXXXX";
        if (!mkdtemp(dir.data()))
            std::abort();
        setenv("TELVANE_REGISTRY", (dir + "/registry.db").c_str(), 1);
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    }
    ~FuzzScratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

inline const std::string &fuzzScratch()
{
    static const FuzzScratch scratch;
    return scratch.dir;
}
