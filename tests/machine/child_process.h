// A child process of a test, stepped through two pipes, with its standard error kept.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace machine::testing {

class Child {
public:
    // body(fromParent, toParent) runs in the child; its return value is the exit code. The
    // child ends by SIGALRM after alarmSeconds, so a child that hangs shows as hung().
    explicit Child(std::function<int(int readFd, int writeFd)> body, unsigned alarmSeconds = 30) {
        int down[2], up[2], err[2];
        if (pipe(down) != 0 || pipe(up) != 0 || pipe(err) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            close(err[0]);
            dup2(err[1], 2);
            close(err[1]);
            alarm(alarmSeconds);
            _exit(body(down[0], up[1]));
        }
        close(down[0]);
        close(up[1]);
        close(err[1]);
        toChild_ = down[1];
        fromChild_ = up[0];
        stderr_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
        close(toChild_);
        close(fromChild_);
        close(stderr_);
    }
    void send(char c) { ASSERT_EQ(write(toChild_, &c, 1), 1); }
    // The next byte from the child, or 0 after a 10 s timeout or at its end.
    char receive() {
        pollfd p{fromChild_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return 0;
        char c = 0;
        return read(fromChild_, &c, 1) == 1 ? c : 0;
    }
    // Everything the child writes to the parent until it closes its end.
    std::string receiveAll() {
        std::string text;
        char buf[512];
        for (;;) {
            pollfd p{fromChild_, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) break;
            const ssize_t n = read(fromChild_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }
    // The exit code; -1 when a signal ended the child.
    int finish() {
        if (pid_ > 0) {
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            char buf[512];
            ssize_t n;
            while ((n = read(stderr_, buf, sizeof buf)) > 0) stderrText_.append(buf, static_cast<std::size_t>(n));
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    bool hung() const { return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGALRM; }
    // What the child wrote to standard error (after finish).
    const std::string& stderrText() const { return stderrText_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    int toChild_ = -1, fromChild_ = -1, stderr_ = -1;
    std::string stderrText_;
};

inline char waitByte(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}
inline void sendByte(int fd, char c) {
    if (write(fd, &c, 1) != 1) _exit(90);
}

} // namespace machine::testing
