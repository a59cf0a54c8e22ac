// The shell on the offscreen screen: the real menu, status lines, hint texts and dialogs,
// driven one main-loop pass at a time, each pass running the layers and then the dispatcher's
// table as the program does.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <vector>

#include "../toolkit/scene.h"
#include "platform/events.h"

namespace kalvar::test {

class ShellTest : public ToolkitTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // One pass. An input event takes the place of whatever is in currentEvent; an idle step
    // lets a pending command come round again, as getEvent does. Returns what the pass left.
    Event pass(const Step& step = idle());
    // The rest of a pass on whatever currentEvent holds: the layers, then the dispatcher.
    Event layersAndDispatch();
    void passes(std::initializer_list<Step> steps);
    // Idle passes until no command is pending any more (at most `limit`).
    void settle(int limit = 8);

    // Every command the dispatcher has seen, in order.
    std::vector<std::uint16_t> dispatched;

    std::filesystem::path folder_, previous_;
};

} // namespace kalvar::test
