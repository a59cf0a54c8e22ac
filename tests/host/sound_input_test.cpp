// The capture-device open through SDL's disk driver, which plays a raw file of float frames as
// the card's input: the handler sees nothing before start() and then the file's frames in
// order; a device that does not open says why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/sound_input.h"

namespace {

using namespace std::chrono_literals;

class SoundInputTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* v : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILEIN"}) unsetenv(v);
        if (!file_.empty()) std::filesystem::remove(file_);
    }
    // The disk driver's input: float frames, one channel, 48000 per second.
    void useDiskCapture(const std::vector<float>& frames) {
        file_ = std::filesystem::temp_directory_path() / ("sound-input-" + std::to_string(getpid()) + ".raw");
        FILE* f = std::fopen(file_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(frames.data(), sizeof(float), frames.size(), f);
        std::fclose(f);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", file_.c_str(), 1);
    }
    std::filesystem::path file_;
};

struct Received {
    std::mutex mutex;
    std::vector<float> frames;
    std::atomic<int> blocks{0};
};

void onBlock(void* user, std::uint8_t* block, int bytes) {
    auto& r = *static_cast<Received*>(user);
    std::vector<float> values(static_cast<std::size_t>(bytes) / sizeof(float));
    std::memcpy(values.data(), block, values.size() * sizeof(float));
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.frames.insert(r.frames.end(), values.begin(), values.end());
    }
    r.blocks.fetch_add(1);
}

TEST_F(SoundInputTest, NothingReachesTheHandlerBeforeStartThenTheFramesInOrder) {
    std::vector<float> ramp(4800);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 8192.0f;
    useDiskCapture(ramp);
    Received received;
    host::SoundInputRequest request;
    request.rateHz = 48000;
    request.blockFrames = 256;
    request.handler = onBlock;
    request.user = &received;
    host::SoundInputFailure failure;
    const auto input = host::SoundInput::open("", request, &failure);
    ASSERT_TRUE(input) << failure.describe();
    EXPECT_EQ(input->deviceName(), "default");
    EXPECT_EQ(input->rateHz(), 48000);
    EXPECT_EQ(input->channels(), 1);
    EXPECT_EQ(input->blockFrames(), 256);

    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.blocks.load(), 0) << "blocks came before start()";
    input->start();
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(received.mutex);
            if (received.frames.size() >= ramp.size()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the file did not come through";
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), received.frames.begin())) << "the frames are not the file's";
}

TEST_F(SoundInputTest, ADeviceThatDoesNotOpenSaysWhy) {
    struct Case {
        const char* driver;
        const char* device;
        bool noAudio;
        const char* begins;
    };
    const Case cases[] = {
        {"disk", "no such card", false, "cannot open the capture device \"no such card\" ("},
        {"no-such-driver", "default", true, "no audio: "},
    };
    useDiskCapture(std::vector<float>(480, 0.5f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        host::SoundInputFailure failure;
        EXPECT_FALSE(host::SoundInput::open(c.device, host::SoundInputRequest{}, &failure));
        EXPECT_EQ(failure.noAudio, c.noAudio);
        EXPECT_FALSE(failure.reason.empty());
        const std::string said = failure.describe();
        EXPECT_EQ(said.rfind(c.begins, 0), 0u) << said;
        if (!c.noAudio) {
            EXPECT_NE(said.find("); capture devices: "), std::string::npos) << said;
        }
    }
}

} // namespace
