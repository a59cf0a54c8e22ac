/*
 * Turns a bus error inside one watched address range into a prepared message and a chosen exit
 * status. Starting a watch formats the text and publishes the range through atomics, which the
 * signal handler reads back to judge the faulting address. The handler stays installed once set;
 * clearing the base is what ends a watch.
 */
#include "machine/segment_loss.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace machine {

namespace {

std::atomic<const char*> g_base{nullptr};
std::atomic<std::size_t> g_length{0};
std::atomic<int> g_status{1};
// Made when the watch starts: the handler only writes it.
char g_message[512];
std::atomic<std::size_t> g_messageLength{0};

void onBusError(int sig, siginfo_t* info, void*) {
    const char* base = g_base.load();
    const char* at = static_cast<const char*>(info->si_addr);
    if (base != nullptr && at >= base && at < base + g_length.load()) {
        const std::size_t n = g_messageLength.load();
        if (n > 0) (void)!::write(STDERR_FILENO, g_message, n);
        ::_exit(g_status.load());
    }
    // Not the segment: the fault is the program's own, and ends it as it would have.
    struct sigaction fallback {};
    // Returning from the handler runs the faulting access again, and this time the default action
    // kills the process.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
}

} // namespace

void watchSegmentLoss(const void* base, std::size_t length, const std::string& name) {
    const int saved = errno;
    const int n = std::snprintf(g_message, sizeof g_message,
                                "%s: the machine segment %s was cut short from outside while in use; ending. "
                                "Remove /dev/shm%s to start afresh, or give a machine of its own with "
                                "KALVAR_MACHINE=NAME\n",
                                program_invocation_short_name, name.c_str(), name.c_str());
    // snprintf returns the length it wanted, not what fitted: 600 wanted gives 511 stored.
    g_messageLength.store(n > 0 ? std::min(static_cast<std::size_t>(n), sizeof g_message - 1) : 0);
    g_length.store(length);
    // Stored last: while the base is null the handler matches nothing, so a first watch goes live
    // with length and message ready.
    g_base.store(static_cast<const char*>(base));
    static std::atomic<bool> installed{false};
    // exchange returns the old value, so one caller alone installs the handler.
    if (!installed.exchange(true)) {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
    }
    errno = saved;
}

void unwatchSegmentLoss() { g_base.store(nullptr); }

void setSegmentLossStatus(int status) { g_status.store(status); }

} // namespace machine
