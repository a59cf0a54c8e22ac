// The fuzz input as a signal file on disk, since the loader reads files by name.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kalvar::fuzz {

// A private folder for this process's files, made once and removed at exit. In memory where
// possible: a save flushes its file to the medium, which on a disk would dominate the run.
inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string pattern = base + "/kalvar-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            for (const char* name : {"/input.sig", "/saved.sig"}) ::unlink((folder + name).c_str());
            ::rmdir(folder.c_str());
        });
        return true;
    }();
    (void)cleanup;
    return folder;
}

inline std::string inputFile(const std::uint8_t* data, std::size_t size) {
    const std::string name = scratchFolder() + "/input.sig";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return name;
}

inline void check(bool holds) {
    if (!holds) __builtin_trap();
}

} // namespace kalvar::fuzz
