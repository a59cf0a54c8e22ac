#include "cli/sweep/sweep_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace kalvar::cli {

namespace {

// The cause carried by an exception, as one line of text.
std::string causeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const std::string what = e.what();
        return what.empty() ? std::string("an exception without a message") : what;
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

std::string workerFailed(unsigned worker, const std::exception_ptr& error) {
    return "worker " + std::to_string(worker) + " failed: " + causeOf(error);
}

// What the workers and the collecting thread share. The task counter and the stop flag are read
// without the lock; everything else is under it.
class Pool {
public:
    Pool(const std::vector<ChunkTask>& tasks, const ChunkRunner& run) : tasks_(tasks), run_(run) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Stops and joins the workers, however the run ended: an exception from the collector or
    // from starting a thread leaves no thread running behind it.
    ~Pool() {
        stop();
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    // Starts `jobs` workers; the text says why not all of them could be started.
    std::string start(unsigned jobs) {
        threads_.reserve(jobs);
        for (unsigned w = 0; w < jobs; ++w) {
            {
                std::lock_guard lock(mutex_);
                ++running_;
            }
            try {
                threads_.emplace_back([this, w] { work(w); });
            } catch (const std::system_error& e) {
                {
                    std::lock_guard lock(mutex_);
                    --running_;
                }
                stop();
                return "cannot start worker " + std::to_string(w) + ": " + e.what();
            }
        }
        return {};
    }

    // Hands the finished chunks to `collect` in this thread until every worker has ended, or
    // until one has failed (what comes in after that is left uncollected).
    std::string collectAll(const ChunkCollector& collect) {
        std::deque<ChunkResult> batch;
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return !finished_.empty() || running_ == 0 || failure_; });
            if (failure_) break;
            if (finished_.empty()) return {}; // every worker has ended and all is collected
            batch.swap(finished_);
            lock.unlock();
            for (const ChunkResult& r : batch) collect(r);
            batch.clear();
            lock.lock();
        }
        const std::string failure = workerFailed(failedWorker_, failure_);
        lock.unlock();
        // The others finish the chunk they are on and end.
        for (std::thread& t : threads_) t.join();
        return failure;
    }

private:
    void stop() { stopping_.store(true, std::memory_order_relaxed); }

    void work(unsigned worker) {
        try {
            while (!stopping_.load(std::memory_order_relaxed)) {
                const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
                if (i >= tasks_.size()) break;
                ChunkResult result;
                result.task = tasks_[i];
                run_(worker, result.task, result.tally);
                {
                    std::lock_guard lock(mutex_);
                    finished_.push_back(result);
                }
                ready_.notify_one();
            }
        } catch (...) {
            stop();
            std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
                failedWorker_ = worker;
            }
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        ready_.notify_one();
    }

    const std::vector<ChunkTask>& tasks_;
    const ChunkRunner& run_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ChunkResult> finished_; // run, not yet collected
    unsigned running_ = 0;             // workers started and not yet ended
    std::exception_ptr failure_;       // the first worker's failure
    unsigned failedWorker_ = 0;
};

} // namespace

std::vector<ChunkTask> chunkTasks(std::uint32_t points, std::uint32_t trials, unsigned jobs) {
    const std::uint64_t total = static_cast<std::uint64_t>(points) * trials;
    const std::uint64_t wanted = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(jobs) * 8);
    const auto size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>((total + wanted - 1) / wanted, 1, 50));
    std::vector<ChunkTask> tasks;
    for (std::uint32_t p = 0; p < points; ++p) {
        for (std::uint32_t first = 0; first < trials; first += size) {
            tasks.push_back({p, first, std::min(size, trials - first)});
        }
    }
    return tasks;
}

unsigned availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::string runChunks(const std::vector<ChunkTask>& tasks, unsigned jobs, const ChunkRunner& run,
                      const ChunkCollector& collect) {
    jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(tasks.size(), 1)));
    if (jobs == 1) {
        for (const ChunkTask& t : tasks) {
            ChunkResult r;
            r.task = t;
            try {
                run(0, t, r.tally);
            } catch (...) {
                return workerFailed(0, std::current_exception());
            }
            collect(r);
        }
        return {};
    }

    Pool pool(tasks, run);
    if (std::string failure = pool.start(jobs); !failure.empty()) return failure;
    return pool.collectAll(collect);
}

} // namespace kalvar::cli
