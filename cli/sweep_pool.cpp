/*
 * Splits a sweep into chunks of trials and runs them in this process or on forked workers, each
 * joined to the parent by a task pipe and a result pipe. chunkTasks cuts the work; runChunks forks
 * the workers, keeps up to two tasks waiting at each, polls the result pipes and passes each
 * answer to the collector before it sends that worker another task. A closed task pipe tells a
 * worker to finish. The queue and the failure text stay in the parent, so nothing needs a lock.
 */
#include "cli/sweep_pool.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <type_traits>

namespace kalvar::cli {

// Both ends are the same program after a fork, so layout and padding agree and the pipes need no
// format of their own.
static_assert(std::is_trivially_copyable_v<ChunkTask> && std::is_trivially_copyable_v<ChunkResult>,
              "chunks cross the pipes as plain bytes");

namespace {

// The whole buffer, across partial transfers and interruptions. Returns the bytes moved: less
// than asked only at the end of the pipe or on an error.
std::size_t readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return done;
}

// False on any error but an interruption. While SIGPIPE is ignored, a reader that has gone shows
// up here as a failed write.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

// The parent's record of one worker. pending holds the tasks sent and not yet answered, oldest
// first; a worker answers in the order it reads, so the next result must match the front.
struct Worker {
    pid_t pid = -1;
    int taskFd = -1;   // parent writes tasks
    int resultFd = -1; // parent reads results
    std::deque<ChunkTask> pending;
    bool reaped = false;
    int status = 0;
};

// The -1 makes a second close do nothing, so feed, workerFailed, stopAll and the final loop may
// all close the same descriptor. A number closed twice could by then belong to another file.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs in the child and leaves by _exit, which skips the exit handlers, destructors and stdio
// buffers copied from the parent at the fork. The status tells the parent which step failed.
[[noreturn]] void workerLoop(int taskFd, int resultFd, const ChunkRunner& run) {
    for (;;) {
        ChunkTask task;
        const std::size_t got = readAll(taskFd, &task, sizeof task);
        if (got == 0) ::_exit(0);           // no more work
        if (got != sizeof task) ::_exit(70); // a torn task: the parent went away
        // Made anew for each task, so the counts of one chunk do not run on into the next.
        ChunkResult result;
        result.task = task;
        try {
            run(task, result.tally);
        } catch (...) {
            ::_exit(71);
        }
        if (!writeAll(resultFd, &result, sizeof result)) ::_exit(72);
    }
}

// Waits up to about a second for the worker to end, then kills it.
void reap(Worker& w) {
    // A reaped pid must not be waited for or signalled again, because the system may have given
    // the number to another process.
    if (w.reaped || w.pid < 0) return;
    for (int i = 0; i < 100; ++i) {
        const pid_t r = ::waitpid(w.pid, &w.status, WNOHANG);
        if (r == w.pid || (r < 0 && errno != EINTR)) {
            w.reaped = true;
            return;
        }
        ::usleep(10000);
    }
    ::kill(w.pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it collects the status and leaves no
    // zombie.
    while (::waitpid(w.pid, &w.status, 0) < 0 && errno == EINTR) {
    }
    w.reaped = true;
}

// Needs a worker that reap has finished with, since the text comes from its status. The index
// counts from 0, the message from 1.
std::string describeEnd(std::size_t index, const Worker& w) {
    std::string who = "worker process " + std::to_string(index + 1) + " (pid " + std::to_string(w.pid) + ")";
    if (WIFSIGNALED(w.status)) {
        const int sig = WTERMSIG(w.status);
        return who + " was killed by signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
    }
    if (WIFEXITED(w.status)) return who + " exited with status " + std::to_string(WEXITSTATUS(w.status));
    return who + " ended without its results";
}

// The setting holds for the whole process until the destructor restores the former one. Workers
// forked meanwhile inherit it, so a write to a parent that has gone fails and ends them with
// status 72.
class SigpipeIgnored {
public:
    SigpipeIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~SigpipeIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }
    SigpipeIgnored(const SigpipeIgnored&) = delete;
    SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

private:
    struct sigaction previous_ {};
};

} // namespace

std::vector<ChunkTask> chunkTasks(std::uint32_t points, std::uint32_t trials, unsigned jobs) {
    const std::uint64_t total = static_cast<std::uint64_t>(points) * trials;
    // Aims at eight chunks a job, with 1 to 50 trials in each. For 3 points of 100 trials and 4
    // jobs, 300 trials over 32 wanted chunks round up to a size of 10, which gives 30 chunks. For
    // 1 point of 10000 trials and 2 jobs the size would be 625 and is cut to 50, which gives 200.
    const std::uint64_t wanted = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(jobs) * 8);
    const auto size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>((total + wanted - 1) / wanted, 1, 50));
    std::vector<ChunkTask> tasks;
    for (std::uint32_t p = 0; p < points; ++p) {
        for (std::uint32_t first = 0; first < trials; first += size) {
            // The last chunk of a point takes what is left: 25 trials at size 10 become 10, 10 and
            // 5.
            tasks.push_back({p, first, std::min(size, trials - first)});
        }
    }
    return tasks;
}

unsigned availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first because it reflects limits put on this process, which the
    // count of online processors ignores.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::string runChunks(const std::vector<ChunkTask>& tasks, unsigned jobs, const ChunkRunner& run,
                      const ChunkCollector& collect) {
    // With no tasks this gives 0 jobs, and the run ends below without a fork.
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, tasks.size()));
    if (jobs <= 1) {
        // An exception from run reaches the caller here, while in a worker it becomes exit status
        // 71.
        for (const ChunkTask& t : tasks) {
            ChunkResult r;
            r.task = t;
            run(t, r.tally);
            collect(r);
        }
        return {};
    }

    SigpipeIgnored sigpipe; // a worker that died shows as a failed write, not as our end
    // Empties the stdio buffers before the forks, so that no worker holds a copy of unwritten
    // output.
    std::fflush(nullptr);
    std::vector<Worker> workers(jobs);
    std::string failure;

    // Kills all the workers before it reaps the first, so the waits do not add up one after the
    // other.
    auto stopAll = [&]() {
        for (Worker& w : workers) {
            closeFd(w.taskFd);
            closeFd(w.resultFd);
            if (w.pid > 0 && !w.reaped) ::kill(w.pid, SIGKILL);
        }
        for (Worker& w : workers) reap(w);
    };

    // A failure leaves the loop with some workers started. The rest keep pid -1 and descriptors of
    // -1, which stopAll passes over.
    for (std::size_t i = 0; i < workers.size(); ++i) {
        int toWorker[2], fromWorker[2];
        if (::pipe(toWorker) != 0) {
            failure = std::string("cannot make a pipe: ") + std::strerror(errno);
            break;
        }
        if (::pipe(fromWorker) != 0) {
            failure = std::string("cannot make a pipe: ") + std::strerror(errno);
            ::close(toWorker[0]);
            ::close(toWorker[1]);
            break;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            failure = std::string("cannot start a worker process: ") + std::strerror(errno);
            for (int fd : {toWorker[0], toWorker[1], fromWorker[0], fromWorker[1]}) ::close(fd);
            break;
        }
        if (pid == 0) {
            // Only this worker's own ends stay open, so every other pipe sees its end when the
            // parent closes it.
            for (std::size_t j = 0; j < i; ++j) {
                closeFd(workers[j].taskFd);
                closeFd(workers[j].resultFd);
            }
            ::close(toWorker[1]);
            ::close(fromWorker[0]);
            workerLoop(toWorker[0], fromWorker[1], run);
        }
        ::close(toWorker[0]);
        ::close(fromWorker[1]);
        workers[i].pid = pid;
        workers[i].taskFd = toWorker[1];
        workers[i].resultFd = fromWorker[0];
    }
    if (!failure.empty()) {
        stopAll();
        return failure;
    }

    std::size_t next = 0;
    // Hands the worker its next task (or its end of work); false when the worker is gone.
    auto feed = [&](Worker& w) {
        if (next < tasks.size()) {
            if (!writeAll(w.taskFd, &tasks[next], sizeof tasks[next])) return false;
            w.pending.push_back(tasks[next++]);
        } else {
            // A worker that still has a task in the pipe reads it before it sees the end, so
            // closing now loses no work.
            closeFd(w.taskFd);
        }
        return true;
    };
    auto workerFailed = [&](std::size_t i) {
        Worker& w = workers[i];
        closeFd(w.taskFd);
        closeFd(w.resultFd);
        reap(w);
        failure = describeEnd(i, w);
    };

    // Two tasks per worker in flight, so none waits for the parent between chunks.
    for (std::size_t i = 0; i < workers.size() && failure.empty(); ++i) {
        // With 4 tasks and 4 workers the first two workers take two each, and the other two get
        // their end of work at once.
        for (int k = 0; k < 2 && failure.empty(); ++k) {
            if (!feed(workers[i])) workerFailed(i);
        }
    }

    std::vector<pollfd> fds;
    std::vector<std::size_t> owner;
    while (failure.empty()) {
        fds.clear();
        owner.clear();
        for (std::size_t i = 0; i < workers.size(); ++i) {
            // A worker with nothing pending may already have exited, and its hang-up would look
            // like a failure.
            if (!workers[i].pending.empty()) {
                fds.push_back({workers[i].resultFd, POLLIN, 0});
                owner.push_back(i);
            }
        }
        if (fds.empty()) break;
        // Needs no timeout: a worker that dies closes its end of the pipe, and the hang-up wakes
        // the poll.
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = std::string("waiting for the workers failed: ") + std::strerror(errno);
            break;
        }
        for (std::size_t k = 0; k < fds.size() && failure.empty(); ++k) {
            // A hang-up or an error counts as well as data, since the read below then comes up
            // short and reports the worker.
            if (fds[k].revents == 0) continue;
            Worker& w = workers[owner[k]];
            ChunkResult result;
            if (readAll(w.resultFd, &result, sizeof result) != sizeof result) {
                workerFailed(owner[k]);
                break;
            }
            const ChunkTask expected = w.pending.front();
            w.pending.pop_front();
            if (result.task.point != expected.point || result.task.firstTrial != expected.firstTrial ||
                result.task.count != expected.count) {
                failure = "worker process " + std::to_string(owner[k] + 1) + " answered for another chunk";
                break;
            }
            collect(result);
            if (!feed(w)) workerFailed(owner[k]);
        }
    }

    if (!failure.empty()) {
        stopAll();
        return failure;
    }
    // Every result is in; the workers end on the closed task pipes.
    for (std::size_t i = 0; i < workers.size(); ++i) {
        Worker& w = workers[i];
        closeFd(w.taskFd);
        closeFd(w.resultFd);
        reap(w);
        // A worker that delivered its results but ended badly still fails the run. The first one
        // is reported, and the loop goes on to reap the others.
        if (failure.empty() && !(WIFEXITED(w.status) && WEXITSTATUS(w.status) == 0)) failure = describeEnd(i, w);
    }
    return failure;
}

} // namespace kalvar::cli
