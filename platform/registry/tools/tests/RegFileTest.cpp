// Export and import: a round trip gives back every value byte for byte, a hand-written
// file is taken as the platform's editor writes them, a bad file writes nothing, and an
// import that fails part way leaves the store as it was.

#include <sqlite3.h>

#include <map>
#include <set>

#include "RegistrySnapshot.h"
#include "registry/tools/tests/RegToolFixture.h"

namespace {

using telvane::test::readFile;
using telvane::test::writeFile;

// Every key below HKCU\path with each value's type and exact bytes.
using Tree = std::map<std::string, std::map<std::string, std::pair<DWORD, std::string>>>;

// Walks the key at path and every key below it, adding an entry to tree for each one. It uses
// ASSERT, which returns only from the current call, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
// The buffers hold names up to 256 characters and data up to 2048 bytes; the longest value this
// file sets is 300 bytes.
void collect(const std::string &path, Tree &tree)
{
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ), ERROR_SUCCESS) << path;
    // Taking the entry here, before any value is read, records a key with no values too. That is
    // how "Sub\Empty key" counts among the three keys checked below.
    auto &values = tree[path];
    for (DWORD i = 0;; ++i) {
        char name[256];
        // The sizes are reset on each pass because RegEnumValue overwrites cchName and cb with the
        // lengths it returns.
        DWORD cchName = sizeof name;
        BYTE data[2048];
        DWORD cb = sizeof data;
        DWORD type = 0;
        LSTATUS r = RegEnumValue(key, i, name, &cchName, nullptr, &type, data, &cb);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        // The name and the data are built from the returned lengths rather than read up to a NUL.
        // Embedded NULs and a missing terminator therefore compare exactly.
        values[std::string(name, cchName)] = {type,
                                              std::string(reinterpret_cast<char *>(data), cb)};
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD cchName = sizeof name;
        LSTATUS r = key.EnumKey(i, name, &cchName);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        // The map orders keys by path, so two trees compare equal whatever order the keys were
        // enumerated in.
        collect(path + "\\" + std::string(name, cchName), tree);
    }
}

TEST_F(RegToolTest, ExportAndImportGiveBackEveryValueByteForByte)
{
    std::string longBinary;
    // Byte i is i*7 cut to a char; for example, i=37 gives 259, stored as 0x03. At 300 bytes, the
    // hex runs over several lines when exported.
    for (int i = 0; i < 300; ++i)
        longBinary.push_back(char(i * 7));
    // 1234 is 0x4d2, so the export is expected to write dword:000004d2. The qword's bytes are
    // taken in memory order, and "Start Date" is expected as 08,07,...,01.
    DWORD dword = 1234;
    ULONGLONG qword = 0x0102030405060708ull;
    struct Value {
        const char *below;
        std::string name;
        DWORD type;
        std::string bytes;
    } values[] = {
        {"", "PortNum", REG_DWORD, std::string(reinterpret_cast<char *>(&dword), 4)},
        {"", "Event Log", REG_SZ, std::string("C:\\Logs\\\"event\".log\0", 20)},
        {"", "", REG_SZ, std::string("default\0", 8)},
        {"", "Say \"hi\" \\ there", REG_SZ, std::string("x\0", 2)},
        {"", "Grün", REG_SZ, std::string("Größe\0", 8)},
        {"", "No NUL", REG_SZ, "bare"},
        {"", "Two lines", REG_SZ, std::string("a\r\nb\0", 5)},
        {"", "Not UTF-8", REG_SZ, std::string("\xff\xfe\0", 3)},
        {"", "Inner NUL", REG_SZ, std::string("a\0b\0", 4)},
        {"", "Expand", REG_EXPAND_SZ, std::string("%HOME%\0", 7)},
        {"", "List", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"", "Short dword", REG_DWORD, std::string("\x10\x27", 2)},
        {"", "Start Date", REG_QWORD, std::string(reinterpret_cast<char *>(&qword), 8)},
        {"", "ID Code", REG_BINARY, std::string("\xff\0\x01\x02\x03\x04\x05", 7)},
        {"", "Empty", REG_BINARY, ""},
        {"", "Long", REG_BINARY, longBinary},
        {"", "None", REG_NONE, "\x01"},
        {"", "Odd type", 0x1234, "\x02\x03"},
        {"Sub", "Inner", REG_DWORD, std::string(4, '\0')},
        {"Sub\\Empty key", "", REG_NONE, ""}, // a key without values
    };
    for (const Value &v : values) {
        CRegKey k;
        // An empty below means the test's own key; otherwise the subkey is named relative to it.
        std::string path = *v.below ? sub + "\\" + v.below : sub;
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
        // "Sub\Empty key" is only created, so it stays a key without values.
        if (std::string(v.below) != "Sub\\Empty key") {
            ASSERT_EQ(k.SetValue(v.name.c_str(), v.type, v.bytes.data(), ULONG(v.bytes.size())),
                      ERROR_SUCCESS);
        }
    }
    Tree before;
    ASSERT_NO_FATAL_FAILURE(collect(sub, before));
    // The three keys are sub, sub\Sub and sub\Sub\Empty key.
    ASSERT_EQ(before.size(), 3u);

    auto exported = reg({"export", key, "settings.reg"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, kDone);
    std::string text = readFile("settings.reg");
    // rfind at position 0 tests for a prefix: the header, a blank line, then the test's own key as
    // the first section.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n[" + full + "]\r\n", 0), 0u);
    // A string with one trailing NUL is written quoted. "No NUL" holds "bare" with no terminator,
    // so quoting it would add a NUL on import; it goes out as hex(1) instead. A 2-byte dword and
    // the unknown type 0x1234 also fall back to hex(type).
    for (const char *line :
         {"\"PortNum\"=dword:000004d2\r\n", "\"Event Log\"=\"C:\\\\Logs\\\\\\\"event\\\".log\"\r\n",
          "@=\"default\"\r\n", "\"Grün\"=\"Größe\"\r\n", "\"No NUL\"=hex(1):62,61,72,65\r\n",
          "\"Empty\"=hex:\r\n", "\"Short dword\"=hex(4):10,27\r\n",
          "\"Odd type\"=hex(1234):02,03\r\n", "\"Start Date\"=hex(b):08,07,06,05,04,03,02,01\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Long hex data goes on over lines of at most 80 characters.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // Section lines in brackets are left out of the 80-character check. Only data lines are
        // expected to wrap.
        if (text[at] != '[') {
            EXPECT_LE(end - at, 80u) << text.substr(at, end - at);
        }
        at = end + 2;
    }

    // The whole tree is deleted first, so everything the comparison finds must come from the file.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, sub.c_str()), ERROR_SUCCESS);
    auto imported = reg({"import", "settings.reg"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, kDone);
    Tree after;
    ASSERT_NO_FATAL_FAILURE(collect(sub, after));
    // The trees are compared as whole maps, so every key, type and byte must match, and no extra
    // value may appear.
    EXPECT_EQ(after, before);

    // Importing again over the same values changes nothing, and exports the same text.
    ASSERT_EQ(reg({"import", "settings.reg"}).status, 0);
    ASSERT_EQ(reg({"export", key, "again.reg"}).status, 0);
    // Identical text shows that the second import left every value as it was and that the export
    // writes the same bytes for the same store.
    EXPECT_EQ(readFile("again.reg"), text);
}

TEST_F(RegToolTest, ImportTakesAHandWrittenFile)
{
    // Gone and Old exist beforehand, so the file's removals have something to remove.
    ASSERT_EQ(reg({"add", key + "\\Gone", "/v", "x", "/d", "1"}).status, 0);
    ASSERT_EQ(reg({"add", key, "/v", "Old", "/d", "1"}).status, 0);
    writeFile("hand.reg", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                          "\n"
                          "; LF line ends, a BOM, comments and a continued hex line\n"
                          "[" +
                              key +
                              "]\n"
                              "\"Retry\"=dword:A\n"
                              "\"Old\"=-\n"
                              "\"Blob\"=hex:01,02,\\\n"
                              "  03, 04\n"
                              "\"Multi\"=hex(7):61,00,00\n"
                              "[-" +
                              full +
                              "\\Gone]\n"
                              "[-" +
                              full + "\\Never was]\n");
    auto run = reg({"import", "hand.reg"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Dword data is read as hex, so "A" gives 10.
    DWORD ten = 10;
    EXPECT_EQ(stored("Retry"),
              std::make_pair(REG_DWORD, std::string(reinterpret_cast<char *>(&ten), 4)));
    EXPECT_EQ(stored("Old").second, "<missing>");
    // The continued line is joined, and the spaces before 03 and 04 are skipped, giving four
    // bytes.
    EXPECT_EQ(stored("Blob"), std::make_pair(REG_BINARY, std::string("\x01\x02\x03\x04")));
    EXPECT_EQ(stored("Multi"), std::make_pair(REG_MULTI_SZ, std::string("a\0\0", 3)));
    // Removing "Never was", a key that never existed, does not make the import fail; the status
    // above is 0.
    EXPECT_FALSE(keyExists("Gone"));
}

TEST_F(RegToolTest, ABadFileIsRefusedWholeAndWritesNothing)
{
    std::string good = "Windows Registry Editor Version 5.00\r\n\r\n[" + full +
                       "\\First]\r\n"
                       "\"a\"=\"1\"\r\n\r\n[" +
                       full + "\\Second]\r\n";
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"no header", "[" + full + "]\r\n\"a\"=\"1\"\r\n"},
        {"the old header", "REGEDIT4\r\n\r\n[" + full + "]\r\n"},
        {"empty file", ""},
        {"a bad dword", good + "\"b\"=dword:123456789\r\n"},
        {"dword with no digits", good + "\"b\"=dword:\r\n"},
        {"a bad hex byte", good + "\"b\"=hex:01,0g\r\n"},
        {"a three-digit hex byte", good + "\"b\"=hex:100\r\n"},
        {"an unknown data form", good + "\"b\"=qword:1\r\n"},
        {"an unclosed string", good + "\"b\"=\"open\r\n"},
        {"text after a string", good + "\"b\"=\"x\" y\r\n"},
        {"an unquoted name", good + "b=\"x\"\r\n"},
        {"no equals", good + "\"b\"\r\n"},
        {"a continuation at the end", good + "\"b\"=hex:01,\\\r\n"},
        {"an unclosed key", good + "[" + full + "\\Third\r\n"},
        {"an unknown root", good + "[HKEY_USERS\\x]\r\n"},
        {"a root removed", good + "[-HKEY_CURRENT_USER]\r\n"},
        {"a value before any key", "Windows Registry Editor Version 5.00\r\n\"a\"=\"1\"\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("bad.reg", c.text);
        auto run = reg({"import", "bad.reg"});
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
        EXPECT_FALSE(keyExists()) << "something was written";
    }
    writeFile("bad.reg", good + "\"b\"=hex:zz\r\n");
    EXPECT_NE(reg({"import", "bad.reg"}).err.find("line 7"), std::string::npos);
}

// A NUL would cut the name where the store takes it: the key above, or the root itself,
// would be deleted or written instead. Such a file is refused whole, naming the line.
TEST_F(RegToolTest, AControlCharacterInANameIsRefusedBeforeAnythingIsWritten)
{
    // T1\Port holds "kept" throughout. The NUL in "Port" NUL "Num" would cut the name to Port and
    // overwrite it.
    ASSERT_EQ(reg({"add", key + "\\T1", "/v", "Port", "/d", "kept", "/f"}).status, 0);
    const std::string header =
        "Windows Registry Editor Version 5.00\r\n\r\n[" + full + "\\First]\r\n\"a\"=\"1\"\r\n\r\n";
    const std::string nul(1, '\0');
    struct Case {
        const char *what;
        std::string lines;
        const char *at;
    } cases[] = {
        {"a NUL at the start of a removed path", "[-HKEY_CLASSES_ROOT\\" + nul + "\\x]",
         "line 6: "},
        {"a NUL after a short root name", "[-HKCU\\" + nul + "Software]", "line 6: "},
        {"a NUL in a written path", "[" + full + "\\T1" + nul + "\\evil]", "line 6: "},
        {"a NUL in a value name", "[" + full + "\\T1]\r\n\"Port" + nul + "Num\"=\"evil\"",
         "line 7: "},
        {"an escape in a value name", "[" + full + "\\T1]\r\n\"Po\x1b[8mrt\"=\"evil\"", "line 7: "},
        {"a tab in a path", "[" + full + "\\T1\tx]", "line 6: "},
        {"a DEL in a path", "[" + full + "\\T1\x7f]", "line 6: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both roots are snapshotted, because the first case aims a removal at HKEY_CLASSES_ROOT.
        const auto before = telvane::test::registrySnapshot(HKEY_CURRENT_USER);
        const auto classes = telvane::test::registrySnapshot(HKEY_CLASSES_ROOT);
        writeFile("bad.reg", header + c.lines + "\r\n");
        auto run = reg({"import", "bad.reg"});
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
        EXPECT_NE(run.err.find(c.at), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("control character"), std::string::npos) << run.err;
        EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CURRENT_USER), before);
        EXPECT_EQ(telvane::test::registrySnapshot(HKEY_CLASSES_ROOT), classes);
        // Five bytes: "kept" and its terminator, as first added.
        EXPECT_EQ(stored("Port", "T1"), std::make_pair(REG_SZ, std::string("kept\0", 5)));
    }
}

// Root keys are refused for removal however they are spelt.
TEST_F(RegToolTest, ARootKeyCannotBeRemovedInAnySpelling)
{
    ASSERT_EQ(reg({"add", key, "/v", "Kept", "/d", "yes", "/f"}).status, 0);
    // Each spelling is refused: the short name, lower case, one to three trailing backslashes, and
    // another root. After all of them, Kept is still there.
    for (const char *root :
         {"HKCU", "hkey_current_user", "HKCU\\", "HKEY_CURRENT_USER\\\\", "HKCR\\\\\\", "HKLM"}) {
        SCOPED_TRACE(root);
        writeFile("root.reg",
                  std::string("Windows Registry Editor Version 5.00\r\n\r\n[-") + root + "]\r\n");
        auto run = reg({"import", "root.reg"});
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
        EXPECT_NE(run.err.find("a root key cannot be deleted"), std::string::npos) << run.err;
    }
    EXPECT_EQ(stored("Kept"), std::make_pair(REG_SZ, std::string("yes\0", 4)));
}

// An export refuses to write a name that its import would refuse.
TEST_F(RegToolTest, ExportRefusesANameWithAControlCharacter)
{
    for (const std::string &below : {std::string("Tab\there"), std::string("Esc\x1b")}) {
        SCOPED_TRACE(below);
        CRegKey k;
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, (sub + "\\" + below).c_str()), ERROR_SUCCESS);
        auto run = reg({"export", key, "out.reg", "/y"});
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
        EXPECT_NE(run.err.find("control character"), std::string::npos) << run.err;
        // Each bad subkey is removed before the next pass, so each export meets only its own name.
        k.Close();
        ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, (sub + "\\" + below).c_str()), ERROR_SUCCESS);
    }
}

// An import large enough to need many pages of the store.
std::string manyKeys(const std::string &full, int keys)
{
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string filler(500, 'x');
    for (int i = 0; i < keys; ++i)
        text += "[" + full + "\\K" + std::to_string(i) + "]\r\n\"v\"=\"" + filler + "\"\r\n\r\n";
    return text;
}

// What the store holds where an import can write (HKLM also holds keys that every opening
// of the store refreshes).
std::vector<std::set<std::string>> storeContents()
{
    // HKCU and HKCR only.
    return {telvane::test::registrySnapshot(HKEY_CURRENT_USER),
            telvane::test::registrySnapshot(HKEY_CLASSES_ROOT)};
}

// A write that fails part way (the file size limit reached, as on a full disk) undoes the
// whole import, and the tool says in words that nothing was imported.
TEST_F(RegToolTest, AnImportThatFailsPartWayLeavesTheStoreAsItWas)
{
    ASSERT_EQ(reg({"add", key, "/v", "Kept", "/d", "yes", "/f"}).status, 0);
    writeFile("many.reg", manyKeys(full, 4000));
    const auto before = storeContents();
    // Flushing before the store files are read makes their sizes include what the store already
    // holds.
    RegFlushKey(HKEY_CURRENT_USER);
    const std::string file = readFile(telvane::registry::storePath());
    const std::string wal = readFile(telvane::registry::storePath() + "-wal");
    // Room for what the store holds and a little more, in 512-byte blocks.
    const size_t blocks = (std::max(file.size(), wal.size()) + 256 * 1024) / 512;
    // trap '' ignores SIGXFSZ. A write past the limit then fails with an error instead of killing
    // the tool, so the tool can undo the import and report. exec keeps the limit, and $0 is the
    // binary path passed after the script.
    auto run = telvane::test::runCaptured(
        {"/bin/sh", "-c",
         "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + " && exec \"$0\" import many.reg",
         telvane::test::binDir() + "/telvane-reg"});
    EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
    EXPECT_NE(run.err.find("Nothing was imported."), std::string::npos) << run.err;
    // The failure must be reported in words, not as a bare error code.
    EXPECT_EQ(run.err.find("(error"), std::string::npos) << "a bare number: " << run.err;
    EXPECT_EQ(storeContents(), before);
    // K0 is the first key the file writes, so its absence shows that even the earliest writes were
    // undone.
    EXPECT_FALSE(keyExists("K0"));
}

// Another process holds the store's write lock for longer than the tool waits.
TEST_F(RegToolTest, AnImportWhileAnotherProcessHoldsTheWriteLockWritesNothing)
{
    ASSERT_EQ(reg({"add", key, "/v", "Kept", "/d", "yes", "/f"}).status, 0);
    writeFile("some.reg", manyKeys(full, 10));
    const auto before = storeContents();
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(telvane::registry::storePath().c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, and it is held until the ROLLBACK below.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto run = reg({"import", "some.reg"});
    // The lock is released before any EXPECT, so later tests can write whatever this one found.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
    EXPECT_NE(run.err.find("busy"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nothing was imported."), std::string::npos) << run.err;
    EXPECT_EQ(storeContents(), before);
}

} // namespace
