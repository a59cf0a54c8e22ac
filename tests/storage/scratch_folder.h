// A fresh folder per test, made the current folder for the test's duration, since signal file
// names are used relative to the current folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kalvar::testing {

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvar-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }

    static void writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<std::uint8_t> readBytes(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static bool exists(const std::string& name) { return std::filesystem::exists(name); }
    // File names in the folder, so that a test can see no temporary file was left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A signal file image: header (count, rate) and `present` sample bytes 1, 2, 3, ...
    static std::vector<std::uint8_t> signalImage(std::uint16_t count, std::uint16_t rate, std::size_t present) {
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8),
                                        static_cast<std::uint8_t>(rate & 0xFF), static_cast<std::uint8_t>(rate >> 8)};
        for (std::size_t i = 0; i < present; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
        return bytes;
    }

    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

} // namespace kalvar::testing
