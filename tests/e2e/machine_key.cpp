// kalvar-machine-key: types BIOS key words into a running machine's keyboard buffer, the way
// a resident program would. For end-to-end tests and scripts.
//
//   kalvar-machine-key WORD...     hexadecimal key words: 5800 F12 (screenshot), 2D00 Alt+X,
//                                  1579 "y", 1C0D Enter
//
// The machine is the one KALVAR_MACHINE names (else the user's own). Each word goes to the
// tail of the BIOS buffer; a full buffer is waited on for up to two seconds.
// Exit codes: 0 stored, 1 the machine could not be joined, 2 usage, 3 the buffer stayed full.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"

namespace {

bool parseWord(const char* text, std::uint16_t& word) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    if (!*text || *end != '\0' || v > 0xFFFF) return false;
    word = static_cast<std::uint16_t>(v);
    return true;
}

bool storeWithin(std::uint16_t word, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!machine::biosStoreKey(word)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    machine::signalInput();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint16_t> words;
    for (int i = 1; i < argc; ++i) {
        std::uint16_t w;
        if (!parseWord(argv[i], w)) {
            std::fprintf(stderr, "usage: kalvar-machine-key WORD... (hexadecimal key words, e.g. 5800)\n");
            return 2;
        }
        words.push_back(w);
    }
    if (words.empty()) {
        std::fprintf(stderr, "usage: kalvar-machine-key WORD... (hexadecimal key words, e.g. 5800)\n");
        return 2;
    }
    std::string error;
    if (!machine::machineStart({machine::Role::Resident, ""}, &error)) {
        std::fprintf(stderr, "kalvar-machine-key: %s\n", error.c_str());
        return 1;
    }
    int code = 0;
    for (std::uint16_t w : words)
        if (!storeWithin(w, std::chrono::seconds(2))) {
            std::fprintf(stderr, "kalvar-machine-key: the keyboard buffer stayed full\n");
            code = 3;
            break;
        }
    machine::machineStop();
    return code;
}
