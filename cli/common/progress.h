// A line on standard error redrawn in place while a long command runs, and cleared when it
// ends: only when standard error is a terminal and the user did not turn it off (--no-progress).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kalvar::cli {

// Whether a command shows its progress: standard error is a terminal and --no-progress was not given.
bool progressShown(bool noProgress);

// "\r" and the text, over whatever the line held before; the line is cleared when it goes.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : shown_(shown) {}
    bool shown() const { return shown_; }
    void draw(const std::string& text);
    // Blanks the line, so that other output can take its place; the next draw comes back.
    void clear();
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    bool shown_;
    std::size_t width_ = 0; // the longest text drawn
};

// A bar of `total` steps, redrawn at every new percent: "NAME [####....]  42 %  DONE/TOTAL UNIT".
class ProgressBar {
public:
    ProgressBar(std::string name, std::string unit, std::uint64_t total, bool shown)
        : name_(std::move(name)), unit_(std::move(unit)), total_(total), line_(shown && total > 0) {}
    void advance(std::uint64_t steps);

private:
    std::string name_, unit_;
    std::uint64_t total_, done_ = 0;
    ProgressLine line_;
    int lastPercent_ = -1;
};

} // namespace kalvar::cli
