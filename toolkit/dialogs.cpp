/*
 * Builds modal dialogs from groups and buttons, then runs the open one a single event at a time.
 * While building, controls sit at coordinates relative to the dialog and focus counts the stops
 * handed out; dialogEnd measures them, shifts them to the screen and sets focus to 1, after which
 * focus is the stop in use. dialogOpen does not draw: the put calls walk the value cursor through
 * groups and lines first, and the first dialogHandleEvent paints the result. The get calls walk
 * the same path once kCmOK is posted, and dialogClose undoes the opening.
 */
#include "toolkit/dialogs.h"

#include <algorithm>

#include "platform/events.h"
#include "platform/interrupts.h"
#include "platform/text_writer.h"

namespace kalvar {

Dialog* currentDialog = nullptr;
std::uint8_t focus = 0;
std::uint8_t buttonCount = 0;
std::uint8_t dialogDrawn = 0;
std::uint8_t rewindOnRead = 0;

namespace {

constexpr std::int16_t kFrameInset = 6;
constexpr std::int16_t kContentMargin = 16;
constexpr std::int16_t kTitleRaise = 9;
// Width of the choice mask. Lines from the seventeenth on are unmarked by dialogPutChoice and not
// reported by dialogGetChoice.
constexpr std::size_t kMaskBits = 16;

ControlGroup* buildGroup = nullptr; // the group whose lines are being added

std::string cut(const std::string& s) { return s.size() > kMaxCaption ? s.substr(0, kMaxCaption) : s; }

// Tells whether the pointer must be hidden before the area is saved or painted; otherwise its
// pixels could end up in the saved image.
bool touches(int x1, int y1, int x2, int y2) {
    return cursorTouchesRect(static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1),
                             static_cast<std::uint16_t>(x2), static_cast<std::uint16_t>(y2));
}

// There is one event slot and no queue here, so the command replaces whatever event was being
// handled.
void postCommand(std::uint16_t command) {
    currentEvent.kind = evCommand;
    currentEvent.command = command;
}

GroupList* groupsOf(Dialog* d) { return d ? d->groups.get() : nullptr; }

// A radio group's current line follows its first set line (the first line when none is set).
void radioFollowMark(ControlGroup& g) {
    if (g.kind != kGroupRadio) return;
    ItemPanel& p = *g.panel;
    Item* it = p.ring.first;
    if (!it) return;
    // The ring has no null end, so the walk stops on meeting the first line again; the empty ring
    // was ruled out above.
    do {
        if (it->marked) {
            p.ring.current = it;
            return;
        }
        it = it->next;
    } while (it != p.ring.first);
    p.ring.current = p.ring.first;
}

// Puts the value cursor on a group and rewinds the group to its first line: the text
// operations of an input group start there, and a check-box group shows its first line when it
// next gets the focus. A radio group's current line stays on its mark.
void enterGroup(GroupList& list, ControlGroup* g) {
    list.cursor = g;
    if (!g) return;
    // The rewind has to come first: for a radio group radioFollowMark then moves the current line
    // on to the mark, which a later rewind would lose.
    panelRewind(*g->panel);
    radioFollowMark(*g);
}

// The ring brings the cursor back to the first group after the last one, so a full pass of put
// calls leaves it ready for the next pass.
void nextGroup(GroupList& list) {
    if (list.cursor) enterGroup(list, list.cursor->next);
}

// After a text operation: the next line, or the next group after the group's last line.
void nextLine(GroupList& list) {
    // Callers have checked that the cursor is set. In a group of two lines the first call stops on
    // line two; the second wraps to line one, and that wrap is the sign to leave the group.
    ItemPanel& p = *list.cursor->panel;
    panelNext(p);
    if (p.ring.current == p.ring.first) nextGroup(list);
}

// Keeps the flag and the visible mark in step. Index 1 is the character between the brackets that
// dialogAddChoice put in front, so "[ ] Sound" becomes "[X] Sound"; in the other kinds just the
// flag changes.
void setChoiceMark(Item& line, GroupKind kind, bool on) {
    line.marked = on ? 1 : 0;
    if ((kind == kGroupRadio || kind == kGroupCheck) && line.text.size() >= 2)
        line.text[1] = on ? (kind == kGroupCheck ? 'X' : kBullet) : ' ';
}

void drawDialog(Dialog& d, std::uint16_t& hint) {
    focus = 1;
    gfxSetFillStyle(kSolid, Colour::LightGrey);
    gfxSetColour(Colour::Black);
    const bool hidden = touches(d.x1, d.y1, d.x2, d.y2);
    if (hidden) hideMouse();
    // The screen must be saved before the face is painted, because dialogClose puts this image
    // back.
    saveArea(d.x1, d.y1, d.x2, d.y2, d.savedImage);
    {
        InterruptsDisabled irq;
        gfxSetFillStyle(kSolid, Colour::LightGrey);
        gfxSetColour(Colour::Black);
        gfxBar(d.x1, d.y1, d.x2, d.y2);
        gfxRectangle(d.x1 + kFrameInset, d.y1 + kFrameInset, d.x2 - kFrameInset, d.y2 - kFrameInset);
    }
    if (!d.title.empty()) {
        const int tw = gfxTextWidth(d.title);
        const int th = gfxTextHeight(d.title);
        // Centres the title on the box and straddles the frame line. With x1 = 100, x2 = 299 and a
        // width of 40, tx is 100 + 99 - 20 = 179; with a height of 8, ty is y1 + 6 - 4.
        const int tx = d.x1 + (d.x2 - d.x1) / 2 - tw / 2;
        const int ty = d.y1 + kFrameInset - th / 2;
        InterruptsDisabled irq;
        gfxSetFillStyle(kSolid, Colour::LightGrey);
        gfxBar(tx, ty, tx + tw, ty + th); // cuts the frame line behind the title
        setTextColours(Colour::White, kTransparent);
        setTextShadow(Colour::Black);
        writeShadowText(static_cast<std::int16_t>(tx), static_cast<std::int16_t>(ty), d.title);
    }
    if (hidden) showMouse();
    // Controls come after the face, which would otherwise paint over them.
    if (d.groups) groupsDrawAll(*d.groups);
    if (d.buttons) buttonsDrawAll(*d.buttons, focus, hint);
    dialogDrawn = 1;
    focus = 1;
    editing = 0;
    // The user may leave the first group on another line, so the first text read after drawing has
    // to go back to the top.
    rewindOnRead = 1;
    // Drops the key or command that was current when the box appeared, so the new controls do not
    // react to it in this same call.
    clearEvent(currentEvent, evKeyAndCommand);
}

} // namespace

// --- building -------------------------------------------------------------------------------

void dialogBegin(UiLevel level, std::unique_ptr<Dialog>& dialog, std::int16_t centreX, std::int16_t centreY,
                 const std::string& title) {
    // A dialog already held by the caller's pointer is destroyed here, so it must not be open at
    // this point.
    dialog = std::make_unique<Dialog>();
    dialog->level = level;
    dialog->x1 = centreX;
    dialog->y1 = centreY;
    dialog->title = cut(title);
    currentDialog = dialog.get();
    buildGroup = nullptr;
    focus = 0;
    buttonCount = 0;
}

void dialogBeginGroup(std::int16_t x, std::int16_t y, PanelLayout panelLayout, std::uint8_t framed,
                      const std::string& title, GroupKind kind) {
    if (!currentDialog) return; // building outside dialogBegin ... dialogEnd
    Dialog& d = *currentDialog;
    // Groups and buttons draw their numbers from one counter, so Tab follows the order of the
    // building calls. A text group takes no number: after one, the first button still gets 1 and
    // the second 2.
    if (kind != kGroupText) ++focus;
    if (!d.groups) d.groups = std::make_unique<GroupList>();
    GroupList& list = *d.groups;
    auto owned = std::make_unique<ControlGroup>();
    ControlGroup* g = owned.get();
    g->kind = kind;
    g->order = focus;
    if (!title.empty()) g->title = cut(title);
    // A titled group starts 9 pixels lower, leaving room above its lines for the title.
    const auto py = static_cast<std::int16_t>(g->title ? y + kTitleRaise : y);
    g->panel = panelCreate(x, py, panelLayout, framed);
    if (!list.first) {
        list.first = g;
        g->next = g;
    } else {
        // The tail is read from storage before the new group is pushed; afterwards back() would be
        // the new group itself.
        ControlGroup* last = list.storage.back().get();
        last->next = g;
        g->next = list.first;
    }
    list.storage.push_back(std::move(owned));
    list.cursor = list.first;
    buildGroup = g;
}

void dialogAddChoice(const std::string& text, std::uint8_t hotPos, std::uint8_t checked, std::uint16_t hint) {
    if (!buildGroup) return;
    std::string prefix;
    if (buildGroup->kind == kGroupRadio) prefix = checked ? std::string("(") + kBullet + ") " : "( ) ";
    if (buildGroup->kind == kGroupCheck) prefix = checked ? "[X] " : "[ ] ";
    // hotPos counts within the bare text, so it moves past the four-character prefix: 1 becomes 5
    // in a radio or check group and stays 1 in a plain one. Zero means no hot key and must stay
    // zero.
    const auto hot = static_cast<std::uint8_t>(hotPos == 0 ? 0 : hotPos + prefix.size());
    panelAddItem(*buildGroup->panel, prefix + text, checked, hot, 1, 0, 0, hint);
}

void dialogAddInput(const std::string& label, std::uint8_t hotPos, const std::string& value, std::uint16_t command,
                    std::uint16_t hint, bool nameValue) {
    if (!buildGroup) return;
    Item& line = panelAddItem(*buildGroup->panel, label + kInputSeparator + value, 1, hotPos, 1, 0, command, hint);
    // The field is as wide as the template, within what the caption can hold.
    const std::size_t sep = line.text.find(kInputSeparator);
    // The first separator marks the start of the value, so the label must not contain " : "
    // itself. For "Name" and a value of 20 characters the text is 27 long, sep is 4 and room is 27
    // - 7 = 20; if the stored caption was shortened, room is the smaller figure and sets the
    // width.
    const std::size_t room = sep == std::string::npos ? 0 : line.text.size() - (sep + 3);
    line.valueWidth = static_cast<std::uint8_t>(std::min(value.size(), room));
    line.nameValue = nameValue ? 1 : 0;
}

void dialogEndGroup() {
    if (!buildGroup) return;
    ItemPanel& p = *buildGroup->panel;
    panelRewind(p);
    // panelPlace takes the outer corner, which lies margin pixels outside p.x and p.y. The layout
    // must be done before dialogEnd, which reads the panel's x2 and y2.
    panelPlace(static_cast<std::int16_t>(p.x - p.margin), static_cast<std::int16_t>(p.y - p.margin), p);
}

void dialogAddButton(std::int16_t x, std::int16_t y, const std::string& caption, std::uint8_t hotPos,
                     std::uint8_t hotLen, std::uint8_t keyCode, std::uint16_t command, std::uint16_t hint) {
    if (!currentDialog) return; // building outside dialogBegin ... dialogEnd
    Dialog& d = *currentDialog;
    ++buttonCount;
    ++focus;
    if (!d.buttons) d.buttons = std::make_unique<ButtonList>();
    ButtonList& list = *d.buttons;
    auto owned = std::make_unique<Button>();
    Button* b = owned.get();
    b->order = focus;
    b->item = std::make_unique<Item>();
    Item& it = *b->item;
    itemSetCaption(it, caption, hotPos, hotLen, keyCode);
    it.x1 = x;
    it.y1 = y;
    // The plate is sized from the stored caption plus 4 pixels on both sides: a caption 24 pixels
    // wide gives a button 32 wide.
    it.x2 = static_cast<std::int16_t>(x + gfxTextWidth(it.text) + 2 * buttonPadX);
    it.y2 = static_cast<std::int16_t>(y + gfxTextHeight(it.text) + 2 * buttonPadY);
    // Running starts with focus 1, so the button holding that number begins marked. It is a button
    // just when no group has taken a stop before it.
    it.marked = b->order == 1 ? 1 : 0;
    it.hint = hint;
    it.command = command;
    if (!list.first) {
        list.first = list.current = b;
        b->next = b;
    } else {
        Button* last = list.storage.back().get();
        last->next = b;
        b->next = list.first;
    }
    list.storage.push_back(std::move(owned));
}

// dialogEnd stores the count again, so controls added after this call are still counted.
void dialogSetFocusCount() {
    if (currentDialog) currentDialog->focusCount = focus;
}

void dialogEnd() {
    if (!currentDialog) return; // building outside dialogBegin ... dialogEnd
    Dialog& d = *currentDialog;
    int bw = 0, bh = 0, gw = 0, gh = 0;
    if (d.buttons) {
        for (const auto& b : d.buttons->storage) {
            bw = std::max<int>(bw, b->item->x2);
            bh = std::max<int>(bh, b->item->y2);
        }
    }
    if (d.groups) {
        for (const auto& g : d.groups->storage) {
            gw = std::max(gw, g->panel->x2 + g->panel->margin);
            gh = std::max(gh, g->panel->y2 + g->panel->margin);
        }
    }
    // Controls are still relative to 0, so the farthest right and bottom edges are the content's
    // size. A right edge of 200 gives width 216; around centre 313 that makes x1 = 205 and x2 =
    // 421, and a button at 50 moves to 255.
    const int width = std::max(bw, gw) + kContentMargin;
    const int height = std::max(bh, gh) + kContentMargin;
    // x1 and y1 still hold the requested centre and are about to be overwritten.
    const int cx = d.x1, cy = d.y1;
    d.x1 = static_cast<std::int16_t>(cx - width / 2);
    d.y1 = static_cast<std::int16_t>(cy - height / 2);
    d.x2 = static_cast<std::int16_t>(d.x1 + width);
    d.y2 = static_cast<std::int16_t>(d.y1 + height);
    if (d.groups) {
        for (const auto& g : d.groups->storage) {
            ItemPanel& p = *g->panel;
            panelPlace(static_cast<std::int16_t>(d.x1 + p.x - p.margin),
                       static_cast<std::int16_t>(d.y1 + p.y - p.margin), p);
        }
        enterGroup(*d.groups, d.groups->first);
    }
    if (d.buttons) {
        for (const auto& b : d.buttons->storage) {
            Item& it = *b->item;
            it.x1 = static_cast<std::int16_t>(it.x1 + d.x1);
            it.x2 = static_cast<std::int16_t>(it.x2 + d.x1);
            it.y1 = static_cast<std::int16_t>(it.y1 + d.y1);
            it.y2 = static_cast<std::int16_t>(it.y2 + d.y1);
        }
    }
    // The count must be taken before focus changes its role from counter to focused stop.
    d.focusCount = focus;
    focus = 1;
    currentDialog = nullptr;
    buildGroup = nullptr;
    dialogDrawn = 0;
}

// --- running --------------------------------------------------------------------------------

void dialogOpen(Dialog& dialog) {
    currentDialog = &dialog;
    if (dialog.groups) enterGroup(*dialog.groups, dialog.groups->first);
    // Paired with popUiLevel in dialogClose. Drawing relies on dialogDrawn being 0, as dialogEnd
    // and dialogClose leave it, so close one dialog before opening the next.
    pushUiLevel(dialog.level);
    postCommand(kCmNothing);
}

void dialogPutChoice(std::uint16_t bits) {
    GroupList* list = groupsOf(currentDialog);
    if (!list || !list->cursor) return;
    ControlGroup& g = *list->cursor;
    ItemPanel& p = *g.panel;
    if (Item* it = p.ring.first) {
        std::size_t i = 0;
        do {
            // A mask of 5 (binary 101) marks the first and third lines. The range test comes first
            // so that the shift stays within the mask.
            const bool on = i < kMaskBits && ((bits >> i) & 1u);
            setChoiceMark(*it, g.kind, on);
            it = it->next;
            ++i;
        } while (it != p.ring.first);
    }
    // Has to follow the marking, since it looks for the new mark.
    radioFollowMark(g);
    nextGroup(*list);
}

// Reads the marked flags, not the drawn characters. It also returns 0 when there is no dialog or
// group, which looks the same as nothing marked.
std::uint16_t dialogGetChoice() {
    GroupList* list = groupsOf(currentDialog);
    if (!list || !list->cursor) return 0;
    ControlGroup& g = *list->cursor;
    ItemPanel& p = *g.panel;
    std::uint16_t bits = 0;
    if (Item* it = p.ring.first) {
        std::size_t i = 0;
        do {
            if (i < kMaskBits && it->marked) bits = static_cast<std::uint16_t>(bits | (1u << i));
            it = it->next;
            ++i;
        } while (it != p.ring.first);
    }
    radioFollowMark(g);
    nextGroup(*list);
    return bits;
}

void dialogPutText(const std::string& text) {
    GroupList* list = groupsOf(currentDialog);
    if (!list || !list->cursor) return;
    Item* line = list->cursor->panel->ring.current;
    if (!line) {
        nextGroup(*list); // a group without lines takes no text
        return;
    }
    const std::size_t sep = line->text.find(kInputSeparator);
    if (sep != std::string::npos) {
        // The value ends the line, so erasing it and appending puts the new text in its place:
        // "Name : ABCDE" with width 5 and "XY" becomes "Name : XY".
        line->text.erase(sep + 3, line->valueWidth);
        line->text += text.substr(0, line->valueWidth);
        if (line->text.size() > kMaxCaption) line->text.resize(kMaxCaption);
    }
    // Moves on even when the line has no separator, so later put calls stay matched to their
    // lines.
    nextLine(*list);
}

void dialogGetText(std::string& text) {
    GroupList* list = groupsOf(currentDialog);
    if (!list || !list->cursor) return;
    if (rewindOnRead) {
        panelRewind(*list->cursor->panel);
        rewindOnRead = 0;
    }
    const Item* line = list->cursor->panel->ring.current;
    if (!line) {
        // The caller's text is left unchanged for a group without lines.
        nextGroup(*list);
        return;
    }
    text = inputLineValue(*line);
    nextLine(*list);
}

void dialogHandleEvent(Dialog*& dialog, std::uint16_t& hint) {
    if (!dialog) return;
    if (!dialogDrawn) drawDialog(*dialog, hint);
    currentDialog = dialog;
    if (currentEvent.kind == evKeyboard && currentEvent.keyCode == kKeyTab) {
        // With three stops, 3 goes to 4 and wraps to 1. The key is then blanked so that no control
        // takes Tab as input, while both handlers still run in this call with the new focus.
        focus = static_cast<std::uint8_t>(focus + 1);
        if (focus > dialog->focusCount) focus = 1;
        editing = 0;
        currentEvent.shiftState = 0;
        currentEvent.keyCode = 0;
    }
    if (dialog->buttons) buttonsHandleEvent(*dialog->buttons, focus, hint);
    if (dialog->groups) groupsHandleEvent(*dialog->groups, focus, hint);
    if (currentEvent.kind == evKeyboard) {
        if (currentEvent.keyCode == kKeyEsc) {
            dialogClose(dialog);
            // dialogClose has just put command 0 in the event, so this clears that command, not
            // the key.
            clearEvent(currentEvent, currentEvent.kind);
        } else if (currentEvent.keyCode == kKeyEnter) {
            clearEvent(currentEvent, evKeyboard);
            postCommand(kCmOK);
            // Sets the cursor without rewinding; the first dialogGetText takes care of that
            // through rewindOnRead.
            if (dialog->groups) dialog->groups->cursor = dialog->groups->first;
        }
    } else if (currentEvent.kind == evCommand && currentEvent.command == kCmCancel) {
        dialogClose(dialog);
        clearEvent(currentEvent, currentEvent.kind);
    }
}

void dialogClose(Dialog*& dialog) {
    if (!dialog) return;
    Dialog& d = *dialog;
    if (d.groups) {
        d.groups->cursor = d.groups->first;
        // first cannot be null here: dialogBeginGroup creates the list and adds its first group in
        // the same call.
        panelRewind(*d.groups->first->panel);
    }
    const bool hidden = touches(d.x1, d.y1, d.x2, d.y2);
    if (hidden) hideMouse();
    // The image is empty when the dialog was opened but not yet drawn; then there is nothing to
    // put back.
    if (!d.savedImage.empty()) restoreArea(d.x1, d.y1, d.savedImage, 0);
    if (hidden) showMouse();
    dialogDrawn = 0;
    // Clears the caller's running pointer and not the owner, so the dialog keeps its values and
    // can be opened again.
    dialog = nullptr;
    popUiLevel();
    postCommand(0);
}

// Frees nothing, as dialogs belong to the callers of dialogBegin.
void resetDialogState() {
    currentDialog = nullptr;
    focus = 0;
    buttonCount = 0;
    dialogDrawn = 0;
    rewindOnRead = 0;
    buildGroup = nullptr;
}

} // namespace kalvar
