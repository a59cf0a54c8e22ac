// Runs the kalvar binary (or a tool) as a child process in a scratch folder, with a chosen
// environment, and reads back its output, exit code and screenshots.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Forks a child whose output goes to files in a given folder, then follows it by polling until it
// ends or is killed. The reaped wait status is kept in the object, and the exit code and ending
// signal are both read from it. A scratch object supplies the folder and machine name and has to
// outlive the processes using them. PNG files are decoded into packed RGB pixels for comparison.
extern char** environ;

namespace kalvar::e2e {

namespace fs = std::filesystem;

// Variables a test never inherits: the display, the video choice and the machine are the test's.
inline bool inheritable(const std::string& entry) {
    // Only the start of an entry counts, so "DISPLAY=" does not cover WAYLAND_DISPLAY; "KALVAR_"
    // has no equals sign and drops every variable with that prefix.
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "KALVAR_"})
        if (entry.rfind(name, 0) == 0) return false;
    return true;
}

// Two objects with the same text in one process share a folder, and the second empties it.
struct Scratch {
    fs::path dir;
    std::string machineName;
    explicit Scratch(const std::string& what) {
        const std::string tag = what + "-" + std::to_string(getpid());
        dir = fs::temp_directory_path() / ("kalvar-e2e-" + tag);
        fs::remove_all(dir);
        fs::create_directories(dir);
        machineName = "/kalvar-e2e-" + tag;
    }
    ~Scratch() {
        shm_unlink(machineName.c_str());
        // The error_code overload keeps a file system error from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

enum class Stdin { Closed, Empty };

class Process {
public:
    // The tag names the output files, so processes sharing a folder need different tags: a
    // repeated one truncates the earlier output.
    Process(const std::string& binary, const std::vector<std::string>& args, const fs::path& dir,
            const std::map<std::string, std::string>& env, Stdin input, const std::string& tag = "out")
        : out_(dir / (tag + ".stdout")), err_(dir / (tag + ".stderr")) {
        std::vector<std::string> envList;
        for (char** e = environ; *e; ++e)
            if (inheritable(*e)) envList.emplace_back(*e);
        for (const auto& [k, v] : env) envList.push_back(k + "=" + v);
        pid_ = fork();
        if (pid_ == 0) {
            // _exit leaves without running the parent's exit handlers or flushing its copied stdio
            // buffers. Code 120 means the folder could not be entered, 127 that execve failed.
            if (chdir(dir.c_str()) != 0) _exit(120);
            if (input == Stdin::Closed) close(STDIN_FILENO);
            else dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
            // These paths are opened after chdir, so dir must be absolute for parent and child to
            // mean the same file.
            dup2(open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
            dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(binary.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (auto& e : envList) envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(binary.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Process() { kill(); }

    // Reaps the child as soon as it has ended. done_ then prevents another waitpid or a signal on
    // a process id the system may have reused.
    bool running() {
        if (done_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            done_ = true;
            status_ = status;
        }
        return !done_;
    }

    // The exit code, or -1 when it did not end within the limit (it is then killed).
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The child is checked before the clock, so one that has already ended gives its code even
        // with a limit of zero.
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // An end by signal also gives -1; endingSignal tells which one.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    // Sends a signal; after wait, the signal that ended the process (0: it exited).
    void send(int signalNumber) {
        if (pid_ > 0 && running()) ::kill(pid_, signalNumber);
    }
    int endingSignal() const { return done_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

    void kill() {
        if (pid_ <= 0 || !running()) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        done_ = true;
    }

    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

private:
    // Reads what the file holds at this moment, which may be partial while the child runs.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
    fs::path out_, err_;
};

struct Image {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    struct Rgb {
        std::uint8_t r, g, b;
        friend bool operator==(const Rgb&, const Rgb&) = default;
    };
    // No bounds check: x and y must lie inside the image. At width 640, (2, 1) starts at byte (640
    // + 2) * 3 = 1926.
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline bool readPng(const fs::path& path, Image& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = png.message;
        return false;
    }
    // The format must be set before PNG_IMAGE_SIZE, which depends on it: 640x480 in RGB takes
    // 921600 bytes.
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows without padding, as Image::at expects.
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        error = png.message;
        return false;
    }
    return true;
}

} // namespace kalvar::e2e
