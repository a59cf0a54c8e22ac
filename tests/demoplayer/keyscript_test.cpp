#include "demoplayer/keyscript.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace demoplayer {
namespace {

class ScratchFolder {
public:
    ScratchFolder() {
        char tmpl[] = "/tmp/rovel-script-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(KeyScriptBytes, WordsAreLittleEndianAndAnOddByteFillsOnlyTheLowHalf) {
    // The first two bytes make 0x1C0D, low byte first. The fifth has no partner, so its high half
    // is zero.
    const std::vector<std::uint8_t> bytes = {0x0D, 0x1C, 0x00, 0x3B, 0x61};
    const KeyScript s = keyScriptFromBytes(bytes);
    EXPECT_EQ(s[0], 0x1C0D);
    EXPECT_EQ(s[1], 0x3B00);
    EXPECT_EQ(s[2], 0x0061);
    EXPECT_EQ(s[3], 0);
    EXPECT_EQ(s[kScriptEntries - 1], 0);
}

TEST(KeyScriptBytes, OnlyTheFirst2000BytesAreUsed) {
    std::vector<std::uint8_t> bytes(2600, 0x11);
    const KeyScript s = keyScriptFromBytes(bytes);
    // The last entry comes from bytes 1998 and 1999; the other 600 are ignored.
    EXPECT_EQ(s[kScriptEntries - 1], 0x1111);
}

TEST(KeyScriptFile, EachFailureIsToldApart) {
    ScratchFolder dir;
    EXPECT_EQ(readKeyScriptFile("").result, ScriptLoad::NoName);
    EXPECT_EQ(readKeyScriptFile(dir.path() + "/missing.key").result, ScriptLoad::NotFound);
    // A folder counts as not found although the path exists.
    EXPECT_EQ(readKeyScriptFile(dir.path()).result, ScriptLoad::NotFound);
    EXPECT_EQ(readKeyScriptFile(dir.file("empty.key", {})).result, ScriptLoad::Empty);

    // A FIFO nobody writes to must not hold the player up.
    const std::string fifo = dir.path() + "/fifo.key";
    // A plain blocking open of a FIFO waits for a writer, so a reader that did that would hang
    // this test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readKeyScriptFile(fifo).result, ScriptLoad::Empty);
}

TEST(KeyScriptFile, ALongFileIsReadUpToItsFirst1000Entries) {
    ScratchFolder dir;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 1250; ++i) {
        // The low byte wraps at 256, so entry 999 holds 0x1EE7 (999 & 0xFF is 231). The constant
        // high byte keeps each word from being zero and ending the script.
        bytes.push_back(static_cast<std::uint8_t>(i));
        bytes.push_back(0x1E);
    }
    const ScriptFile f = readKeyScriptFile(dir.file("long.key", bytes));
    ASSERT_EQ(f.result, ScriptLoad::Ok);
    // fileBytes reports the full size, 2 * 1250, not just the 2000 bytes that were used.
    EXPECT_EQ(f.fileBytes, 2500u);
    EXPECT_EQ(f.script[0], 0x1E00);
    EXPECT_EQ(f.script[999], 0x1E00 | (999 & 0xFF));
}

TEST(KeyList, NamesBlanksLinesAndComments) {
    const KeyList l = parseKeyList("# a demo\nF2  Enter\n\tAlt+X # quit\n a S 1\r\n");
    ASSERT_TRUE(l.ok()) << l.error;
    EXPECT_EQ(l.words, (std::vector<std::uint16_t>{0x3C00, 0x1C0D, 0x2D00, 0x1E61, 0x1F53, 0x0231}));
}

TEST(KeyList, AnUnknownKeyNamesItsLine) {
    const KeyList l = parseKeyList("F2\nEnter Entr\nEsc\n");
    EXPECT_FALSE(l.ok());
    EXPECT_EQ(l.errorLine, 2);
    EXPECT_NE(l.error.find("Entr"), std::string::npos);
    // The words before the bad name are kept, and parsing stops there: Esc on the third line is
    // not added.
    EXPECT_EQ(l.words, (std::vector<std::uint16_t>{0x3C00, 0x1C0D}));
}

TEST(KeyList, NamesToWordsToNamesRoundTrip) {
    // The text is already in the form formatKeyList writes, one name to a line in its own
    // spelling; otherwise the round trip could not give back the same string. 0x1234 has no key
    // name and stays hex.
    const std::string text = "F2\nDown\nDown\nEnter\nTab\n0\n.\n5\nHash\nSpace\nEsc\nAlt+X\nF12\n0x1234\n";
    const KeyList l = parseKeyList(text);
    ASSERT_TRUE(l.ok()) << l.error;
    const std::vector<std::uint8_t> bytes = scriptBytesOfWords(l.words);
    // The extra two bytes are the end word: 14 keys make 30 bytes.
    EXPECT_EQ(bytes.size(), 2 * l.words.size() + 2);
    EXPECT_EQ(formatKeyList(scriptWordsOfFile(bytes)), text);
}

TEST(KeyList, ListingStopsAtTheEndWord) {
    const std::vector<std::uint8_t> bytes = {0x0D, 0x1C, 0x00, 0x00, 0x1B, 0x01};
    EXPECT_EQ(formatKeyList(scriptWordsOfFile(bytes)), "Enter\n");
}

TEST(KeyList, AThousandKeysFillTheScriptWithoutAnEndWord) {
    const std::vector<std::uint16_t> words(kScriptEntries, 0x1E61);
    EXPECT_EQ(scriptBytesOfWords(words).size(), kScriptBytes);
    // 999 keys and an end word take the same 2000 bytes as 1000 keys without one.
    const std::vector<std::uint16_t> fewer(kScriptEntries - 1, 0x1E61);
    EXPECT_EQ(scriptBytesOfWords(fewer).size(), kScriptBytes);
}

} // namespace
} // namespace demoplayer
