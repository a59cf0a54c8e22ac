/*
 * Redraws one line of standard error in place to show how far a run has come. ProgressBar counts
 * steps and hands a new text to its ProgressLine only when the whole percent changes; the line
 * remembers its greatest width so that it can blank what it drew.
 */
#include "cli/common/progress.h"

#include <unistd.h>

#include <cstdio>

namespace kalvar::cli {

bool progressShown(bool noProgress) { return !noProgress && ::isatty(STDERR_FILENO) == 1; }

void ProgressLine::draw(const std::string& text) {
    if (!shown_) return;
    // Spaces after a shorter text cover what the longer one left.
    const std::size_t pad = width_ > text.size() ? width_ - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    // After "abcdef", drawing "abc" pads with 3 spaces; this second pass leaves the cursor right
    // behind the text.
    if (pad > 0) std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    if (text.size() > width_) width_ = text.size();
}

void ProgressLine::clear() {
    if (!shown_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
}

void ProgressBar::advance(std::uint64_t steps) {
    done_ += steps;
    // A total of 0 also counts as not shown, so this return guards the division below.
    if (!line_.shown()) return;
    const auto percent = static_cast<int>(100 * done_ / total_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    // At 42 percent, 42 * 40 / 100 gives 16 filled places and 24 dots. The steps must not add up
    // to more than total_, or the number of dots could fall below zero.
    const int filled = percent * 40 / 100;
    char counts[96];
    std::snprintf(counts, sizeof counts, "] %3d %%  %llu/%llu ", percent, static_cast<unsigned long long>(done_),
                  static_cast<unsigned long long>(total_));
    line_.draw(name_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(40 - filled), '.') + counts + unit_);
}

} // namespace kalvar::cli
