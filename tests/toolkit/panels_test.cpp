/*
 * Checks item panels from construction to drawing: where items land, which keys and clicks select
 * them, and which pixels appear. makePanel supplies a filled panel, panelPlace fixes its
 * coordinates, and items() lists the ring so that expectations can use indexes. Key and mouse
 * tests write the global currentEvent and mouse position, then compare the returned action with
 * ring.current and ring.mark. Drawing tests read the offscreen screen back, and the last test
 * covers the global stack of UI levels.
 */
#include <gtest/gtest.h>

#include <vector>

#include "scene.h"
#include "toolkit/panels.h"

namespace kalvar::test {
namespace {

// Every caption gets its first letter as hot key, with command and hint 0. Adding an item makes it
// current, so panelRewind is needed for tests to start from the first item.
std::unique_ptr<ItemPanel> makePanel(PanelLayout layout, std::uint8_t framed,
                                     std::initializer_list<const char*> captions) {
    auto p = panelCreate(0, 0, layout, framed);
    for (const char* c : captions) panelAddItem(*p, c, 1, 1, 1, 0, 0, 0);
    panelRewind(*p);
    return p;
}

// Walks the circular next links from ring.first until they come round again. The loop reads an
// item before testing, so the panel must hold at least one.
std::vector<Item*> items(const ItemPanel& p) {
    std::vector<Item*> out;
    Item* it = p.ring.first;
    do {
        out.push_back(it);
        it = it->next;
    } while (it != p.ring.first);
    return out;
}

struct Box {
    int x1, y1, x2, y2;
    friend bool operator==(const Box&, const Box&) = default;
};
Box box(const Item& it) { return {it.x1, it.y1, it.x2, it.y2}; }

std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x1 << "," << b.y1 << ")-(" << b.x2 << "," << b.y2 << ")";
}

TEST(PanelLayout, ColumnItemsShareTheWidestWidthAndTouch) {
    auto p = makePanel(kLayoutColumn, 0, {"Parameters", "Simulation", "Record"});
    panelPlace(100, 50, *p);
    // Ten characters of 8 pixels plus 8 on each side give 96, so even the shorter "Record" runs
    // from 100 to 196. The first item starts 3 below the panel, and neighbours share an edge
    // coordinate, as at 67.
    const std::vector<Box> expected = {{100, 53, 196, 67}, {100, 67, 196, 81}, {100, 81, 196, 95}};
    const auto its = items(*p);
    ASSERT_EQ(its.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(box(*its[i]), expected[i]) << i;
    EXPECT_EQ(p->x2, 196);
    EXPECT_EQ(p->y2, 50 + 3 + 3 * 14 + 3);
}

TEST(PanelLayout, RowsAndFullWidthRows) {
    auto row = makePanel(kLayoutRow, 0, {"F1 Help", "F2 Menu"});
    panelPlace(20, 40, *row);
    const auto its = items(*row);
    // Seven characters give 7 * 8 + 16 = 72 pixels. The row starts 8 to the right of the requested
    // 20 and keeps 8 after the last item: 172 + 8 = 180.
    EXPECT_EQ(box(*its[0]), (Box{28, 40, 100, 55}));
    EXPECT_EQ(box(*its[1]), (Box{100, 40, 172, 55}));
    EXPECT_EQ(row->x2, 180);
    EXPECT_EQ(row->y2, 55);

    for (const std::uint8_t framed : {std::uint8_t{0}, std::uint8_t{1}}) {
        auto full = makePanel(kLayoutFullRow, framed, {"A"});
        panelPlace(0, 0, *full);
        // The margin outside x2 counts towards the width, so framed or not the row ends on 639,
        // the last column of a 640-pixel screen.
        EXPECT_EQ(full->x2 + full->margin, 639) << "framed " << int(framed);
    }
}

TEST(PanelLayout, FramedColumnAtTheOriginStartsItsFirstItemAtSix) {
    auto p = makePanel(kLayoutColumn, 1, {"Load", "Save"});
    panelPlace(0, 0, *p);
    // The frame takes 3 pixels before the panel's own origin, and the column leaves 3 more above
    // its first item, hence 3 + 3 = 6.
    EXPECT_EQ(p->x, 3);
    EXPECT_EQ(p->ring.first->y1, 6);
}

TEST(PanelItems, CaptionsHotTextsAndHotKeys) {
    auto p = panelCreate(0, 0, kLayoutRow, 0);
    // The hot text is given as a 1-based position and a length: position 2, length 1 picks "Q",
    // stored as offset 1.
    const Item& letter = panelAddItem(*p, "sQuere", 0, 2, 1, 0, 7, 9);
    EXPECT_EQ(letter.hotText, "Q");
    EXPECT_EQ(letter.hotOffset, 1);
    EXPECT_EQ(letter.hotKey, 'Q');
    const Item& lower = panelAddItem(*p, "rEgular", 0, 1, 1, 0, 0, 0);
    EXPECT_EQ(lower.hotKey, 'R') << "a one-letter hot key is the upper-case letter";
    const Item& label = panelAddItem(*p, "Alt+X Quit", 1, 1, 5, kKeyAltX, 43, 0);
    EXPECT_EQ(label.hotText, "Alt+X");
    EXPECT_EQ(label.hotKey, kKeyAltX) << "a longer hot text names its key by keyCode";
    // With a hot length of 0 the key code 'p' is ignored, which is why 'P' is missing from hotKeys
    // below.
    const Item& none = panelAddItem(*p, "plain", 0, 0, 1, 'p', 0, 0);
    EXPECT_FALSE(none.hotText.has_value());
    EXPECT_EQ(none.hotKey, 0);
    const Item& longOne = panelAddItem(*p, std::string(80, 'c'), 0, 1, 20, 1, 0, 0);
    EXPECT_EQ(longOne.text.size(), 60u);
    EXPECT_EQ(longOne.hotText->size(), 10u);

    EXPECT_TRUE(p->hotKeys.has('Q'));
    EXPECT_TRUE(p->hotKeys.has(kKeyAltX));
    EXPECT_TRUE(p->hotKeys.has(0)) << "an item without a hot key adds 0";
    EXPECT_FALSE(p->hotKeys.has('P'));
    EXPECT_EQ(p->ring.current, &longOne) << "the last added item is current";
    EXPECT_EQ(p->ring.first->prev, &longOne);
    // References returned by panelAddItem must survive later additions: letter was the first of
    // five items.
    EXPECT_EQ(letter.command, 7);
    EXPECT_EQ(letter.hint, 9);
}

class PanelKeys : public ToolkitTest {};

struct MoveCase {
    PanelLayout layout;
    int start;
    std::uint8_t key;
    int expected;
};

TEST_F(PanelKeys, MovementKeysWrapAndGiveActMoveEvenWhenTheyDoNotApply) {
    const MoveCase cases[] = {
        {kLayoutColumn, 0, kKeyDown, 1},   {kLayoutColumn, 2, kKeyDown, 0},  {kLayoutColumn, 0, kKeyUp, 2},
        {kLayoutColumn, 1, kKeyLeft, 1},   {kLayoutColumn, 1, kKeyRight, 1}, {kLayoutColumn, 1, kKeyHome, 0},
        {kLayoutColumn, 0, kKeyEnd, 2},    {kLayoutRow, 0, kKeyRight, 1},    {kLayoutRow, 2, kKeyRight, 0},
        {kLayoutRow, 0, kKeyLeft, 2},      {kLayoutRow, 1, kKeyUp, 1},       {kLayoutRow, 1, kKeyDown, 1},
        {kLayoutFullRow, 2, kKeyRight, 0},
    };
    for (const MoveCase& c : cases) {
        auto p = makePanel(c.layout, 0, {"One", "Two", "Three"});
        const auto its = items(*p);
        p->ring.current = its[static_cast<std::size_t>(c.start)];
        currentEvent = {evKeyboard, 0, c.key, 0, 0};
        EXPECT_EQ(panelKeyAction(*p), actMove) << int(c.layout) << " " << int(c.key);
        // mark holds the item the move started from, even when current does not change.
        EXPECT_EQ(p->ring.mark, its[static_cast<std::size_t>(c.start)]);
        EXPECT_EQ(p->ring.current, its[static_cast<std::size_t>(c.expected)])
            << "layout " << int(c.layout) << " key " << int(c.key) << " from " << c.start;
    }
}

TEST_F(PanelKeys, EscClosesHotKeysPickAndOtherKeysDoNothing) {
    auto p = makePanel(kLayoutColumn, 0, {"Parameters", "Simulation", "Record"});
    const auto its = items(*p);
    currentEvent = {evKeyboard, 0, kKeyEsc, 0, 0};
    EXPECT_EQ(panelKeyAction(*p), actClose);

    currentEvent.keyCode = 'r';
    EXPECT_EQ(panelKeyAction(*p), actHotKey);
    EXPECT_EQ(p->ring.current, its[2]);
    EXPECT_EQ(p->ring.mark, its[0]);

    // Enter and Space give no action at panel level; groupHandleEvent turns Space into actChoose
    // itself.
    for (std::uint8_t k : {std::uint8_t('x'), kKeyEnter, kKeySpace, kKeyF1}) {
        currentEvent.keyCode = k;
        EXPECT_EQ(panelKeyAction(*p), actNone) << int(k);
        EXPECT_EQ(p->ring.current, its[2]);
    }
}

TEST_F(PanelKeys, AmongItemsSharingAHotKeyTheCurrentOneWinsElseTheNextInRingOrder) {
    auto p = makePanel(kLayoutColumn, 0, {"Single", "Serial", "Other"});
    const auto its = items(*p);
    currentEvent = {evKeyboard, 0, 's', 0, 0};
    // The search tests the current item first, so from either of the two items with 'S' the
    // selection stays put.
    for (int start : {0, 1}) {
        p->ring.current = its[static_cast<std::size_t>(start)];
        EXPECT_EQ(panelHotKeyAction(*p), actHotKey);
        EXPECT_EQ(p->ring.current, its[static_cast<std::size_t>(start)]);
    }
    p->ring.current = its[2];
    EXPECT_EQ(panelHotKeyAction(*p), actHotKey);
    EXPECT_EQ(p->ring.current, its[0]) << "from the third the search wraps to the first";

    currentEvent.keyCode = 0;
    EXPECT_EQ(panelHotKeyAction(*p), actNone) << "a key word of 0 picks nothing";
}

TEST_F(PanelKeys, MouseHeldOverAnItemMovesReleaseOverItChooses) {
    auto p = makePanel(kLayoutColumn, 0, {"Parameters", "Simulation", "Record"});
    panelPlace(100, 50, *p);
    const auto its = items(*p);
    mouseX = 150;
    mouseY = 85; // inside the third item
    currentEvent = {evMouseDown, 0, 0, 1, 0};
    EXPECT_EQ(panelMouseAction(*p), actMove);
    EXPECT_EQ(p->ring.current, its[2]);
    EXPECT_EQ(p->ring.mark, its[0]);
    currentEvent.kind = evMouseUp;
    EXPECT_EQ(panelMouseAction(*p), actChoose);
    // The position at the time of the event decides: at x = 300, right of the items' edge at 196,
    // neither release nor press has an effect, and current stays on the third item.
    mouseX = 300;
    EXPECT_EQ(panelMouseAction(*p), actNone);
    currentEvent.kind = evMouseDown;
    EXPECT_EQ(panelMouseAction(*p), actNone);
    EXPECT_EQ(p->ring.current, its[2]);
}

class PanelDrawing : public ToolkitTest {};

TEST_F(PanelDrawing, FramedPanelHasALightBorderAndADarkLineOutsideTheItems) {
    auto p = makePanel(kLayoutColumn, 1, {"Load", "Save"});
    panelPlace(100, 100, *p);
    panelDraw(*p, menuScheme);
    EXPECT_EQ(p->shown, 1);
    const int fx1 = p->x - 3, fy1 = p->y - 3, fx2 = p->x2 + 3, fy2 = p->y2 + 3;
    EXPECT_EQ(pixel(fx1, fy1), 7) << "outer border light grey";
    EXPECT_EQ(pixel(fx2, fy2), 7);
    EXPECT_EQ(pixel(p->x - 1, p->y + 5), 0) << "dark line one pixel outside the items";
    EXPECT_EQ(pixel(p->x2 + 1, p->y + 5), 0);
    EXPECT_EQ(pixel(p->x + 2, p->y2 + 1), 0);
    EXPECT_EQ(pixel(p->x, p->y), 7);
    EXPECT_EQ(pixel(fx1 - 1, fy1), kUntouched);
    EXPECT_EQ(pixel(fx2 + 1, fy2 + 1), kUntouched);
    const Item& load = *p->ring.first;
    // readText sees one colour at a time, so the black "oad" and the red "L" are read separately.
    // The caption starts 8 right and 3 below the item's corner, which puts its second letter at
    // 16.
    EXPECT_EQ(readText(load.x1 + 16, load.y1 + 3, 3, 0), "oad");
    EXPECT_EQ(readText(load.x1 + 8, load.y1 + 3, 1, 4), "L") << "hot letter in red";
}

TEST_F(PanelDrawing, UnframedPanelDrawsNoRectangleAndHighlightMovesBetweenTwoItems) {
    auto p = makePanel(kLayoutRow, 0, {"Signal", "Quit"});
    panelPlace(0, 0, *p);
    panelDraw(*p, menuScheme);
    EXPECT_EQ(countColour(p->x, p->y, p->x2, p->y2, kUntouched), 0);
    EXPECT_EQ(pixel(0, 0), 7);
    EXPECT_EQ(pixel(p->x2, p->y2), 7);
    const auto its = items(*p);
    itemMoveHighlight(its[0], its[1], menuScheme);
    EXPECT_EQ(pixel(its[1]->x1, its[1]->y1), 2) << "highlighted background green";
    EXPECT_EQ(readText(its[1]->x1 + 16, its[1]->y1 + 3, 3, 0), "uit");
    EXPECT_EQ(pixel(its[0]->x1, its[0]->y1), 7);
    itemMoveHighlight(its[1], its[1], menuScheme);
    EXPECT_EQ(pixel(its[1]->x1, its[1]->y1), 2) << "the same item twice changes nothing";
}

TEST_F(PanelDrawing, ShadowBarCastsItsShadowRightAndBelow) {
    // The shadow is the bar moved by 3 both ways: it covers 203 to 243 across and 203 to 218 down,
    // and shows only where the bar does not hide it.
    drawShadowBar(200, 200, 240, 215, 3, 1, Colour::Cyan, Colour::Black);
    EXPECT_EQ(pixel(200, 200), 3);
    EXPECT_EQ(pixel(240, 215), 3);
    EXPECT_EQ(pixel(243, 218), 0);
    EXPECT_EQ(pixel(241, 202), kUntouched) << "no shadow in the top-right corner";
    EXPECT_EQ(pixel(203, 217), 0);
    EXPECT_EQ(pixel(202, 217), kUntouched) << "nor in the bottom-left corner";
}

TEST(UiLevels, PushAndPopAndTheBottomLevelStays) {
    // The level stack is global and this test has no fixture, so it resets the stack before and
    // after itself.
    resetUiLevels();
    popUiLevel();
    EXPECT_EQ(uiLevel, 0) << "an empty stack stays empty";
    pushUiLevel(kUiDesktop);
    pushUiLevel(kUiMenu);
    pushUiLevel(kUiDialog);
    EXPECT_EQ(uiLevel, kUiDialog);
    popUiLevel();
    EXPECT_EQ(uiLevel, kUiMenu);
    popUiLevel();
    EXPECT_EQ(uiLevel, kUiDesktop);
    popUiLevel();
    popUiLevel();
    EXPECT_EQ(uiLevel, kUiDesktop) << "popping below the bottom leaves the bottom level";
    EXPECT_EQ(uiLevelDepth(), 1u);
    pushUiLevel(kUiMenu);
    EXPECT_EQ(uiLevel, kUiMenu);
    resetUiLevels();
}

} // namespace
} // namespace kalvar::test
