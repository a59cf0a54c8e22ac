// Joining and leaving the machine.
#include "machine/machine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "machine/audio_port.h"
#include "machine/ports.h"
#include "machine/segment.h"

namespace machine {
namespace {

bool g_started = false;
bool g_atExitRegistered = false;
std::atomic<unsigned> g_privateCounter{0};

std::string segmentName(const StartOptions& o) {
    if (!o.machineName.empty()) return o.machineName;
    if (o.role == Role::Detached)
        return "/kalvar-test-" + std::to_string(getpid()) + "-" + std::to_string(g_privateCounter++);
    if (const char* env = std::getenv("KALVAR_MACHINE"); env && *env) return env;
    return "/kalvar-machine-" + std::to_string(geteuid());
}

void stopAtExit() { machineStop(); }

} // namespace

bool machineStart(const StartOptions& options, std::string* error) {
    machineStop();
    std::string name = segmentName(options);
    // A machine of this process alone needs no name once it is mapped: gone from /dev/shm at once,
    // nothing of it is left behind however the process ends (a signal, SIGKILL, a crash). The
    // signals that end a program wait while the name exists, so that none ends it in between.
    const bool privateMachine = options.role == Role::Detached && options.machineName.empty();
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, s);
    if (privateMachine) pthread_sigmask(SIG_BLOCK, &ending, &before);
    const bool attached =
        detail::segmentAttach(name.c_str(), options.role == Role::Detached, options.role == Role::Foreground, error);
    if (privateMachine) {
        if (attached) shm_unlink(name.c_str());
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (!attached) return false;
    g_started = true;
    if (!g_atExitRegistered) {
        g_atExitRegistered = true;
        std::atexit(stopAtExit); // a program that returns from main still leaves cleanly
    }
    if (options.role == Role::Foreground) {
        preparePortReplay();
        preparePortAudio();
    }
    if (options.role != Role::Detached) {
        startTickThread();
        detail::startKeyboardThread();
    }
    return true;
}

void machineStop() {
    if (!g_started) return;
    g_started = false;
    stopTickThread();
    detail::stopKeyboardThread();
    if (displayBackend() != DisplayBackend::None) displayClose();
    speakerOff();
    detail::speakerShutdown();
    detail::audioPortClose();
    detail::segmentDetach();
}

void dosExit(int code) {
    machineStop();
    std::fflush(stdout);
    std::exit(code);
}

} // namespace machine
