// telvane-reg's verbs against this test's store: what add stores for each type, what query
// shows, what is refused (and then not written), delete, and the syntax errors.

#include <cstring>

#include "registry/tools/tests/RegToolFixture.h"

namespace {

std::string dwordBytes(DWORD v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

std::string qwordBytes(ULONGLONG v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

TEST_F(RegToolTest, AddStoresEachTypeAndQueryShowsIt)
{
    struct Case {
        // Appended after "add KEY" to build the command line.
        std::vector<std::string> args; // after add KEY
        // The value's name, and the name queried afterwards; an empty name is the default value.
        const char *name;
        DWORD type;
        // Strings are built with an explicit length or an added '\0' so that their NULs stay part
        // of the expected bytes.
        std::string bytes;
        // Expected query line; the value is written without a newline.
        const char *shown; // the query line
    } cases[] = {
        {{"/v", "Path", "/d", "C:\\Data\\x"},
         "Path",
         REG_SZ,
         std::string("C:\\Data\\x\0", 10),
         "    Path    REG_SZ    C:\\Data\\x"},
        {{"/v", "Empty"}, "Empty", REG_SZ, std::string("\0", 1), "    Empty    REG_SZ    "},
        {{"/v", "Größe", "/t", "reg_sz", "/d", "Grün"},
         "Größe",
         REG_SZ,
         std::string("Grün") + '\0',
         "    Größe    REG_SZ    Grün"},
        {{"/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%HOME%/x"},
         "Exp",
         REG_EXPAND_SZ,
         std::string("%HOME%/x") + '\0',
         "    Exp    REG_EXPAND_SZ    %HOME%/x"},
        {{"/v", "PortNum", "/t", "REG_DWORD", "/d", "1234"},
         "PortNum",
         REG_DWORD,
         dwordBytes(1234),
         "    PortNum    REG_DWORD    0x4d2"},
        {{"/v", "Max", "/t", "REG_DWORD", "/d", "0xFFFFFFFF"},
         "Max",
         REG_DWORD,
         dwordBytes(0xFFFFFFFF),
         "    Max    REG_DWORD    0xffffffff"},
        {{"/v", "Zero", "/t", "REG_DWORD", "/d", "0"},
         "Zero",
         REG_DWORD,
         dwordBytes(0),
         "    Zero    REG_DWORD    0x0"},
        {{"/v", "Start Date", "/t", "REG_QWORD", "/d", "0x123456789"},
         "Start Date",
         REG_QWORD,
         qwordBytes(0x123456789ull),
         "    Start Date    REG_QWORD    0x123456789"},
        {{"/v", "ID Code", "/t", "REG_BINARY", "/d", "0102abFF000000"},
         "ID Code",
         REG_BINARY,
         std::string("\x01\x02\xab\xff\0\0\0", 7),
         "    ID Code    REG_BINARY    0102ABFF000000"},
        {{"/v", "None", "/t", "REG_BINARY"}, "None", REG_BINARY, "", "    None    REG_BINARY    "},
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "COM1\\0COM2\\0"},
         "List",
         REG_MULTI_SZ,
         std::string("COM1\0COM2\0\0", 11),
         "    List    REG_MULTI_SZ    COM1\\0COM2"},
        {{"/v", "One", "/t", "REG_MULTI_SZ", "/d", "a"},
         "One",
         REG_MULTI_SZ,
         std::string("a\0\0", 3),
         "    One    REG_MULTI_SZ    a"},
        {{"/ve", "/d", "default"},
         "",
         REG_SZ,
         std::string("default\0", 8),
         "    (Default)    REG_SZ    default"},
    };
    for (const Case &c : cases) {
        // Labels any failure with the value's name.
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"add", key};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = reg(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, kDone);
        // stored reads the key straight from the store, so add's bytes are checked independently
        // of query.
        EXPECT_EQ(stored(c.name), std::make_pair(c.type, c.bytes));
        // For the default value this call would pass the empty name as an extra argument after
        // /ve, so the query is repeated below with /ve alone.
        auto shown = reg({"query", key, *c.name ? "/v" : "/ve", c.name});
        if (!*c.name)
            shown = reg({"query", key, "/ve"});
        EXPECT_EQ(shown.status, 0) << shown.err;
        // The whole output: a blank line, the key's full name, the value line, a blank line.
        EXPECT_EQ(shown.out, "\n" + full + "\n" + c.shown + "\n\n");
    }
}

TEST_F(RegToolTest, BadTypesAndDataAreRefusedAndNothingIsWritten)
{
    // Each case has a type or data that add must refuse.
    struct Case {
        const char *type;
        const char *data;
    } cases[] = {
        {"REG_DWORD", "abc"},
        {"REG_DWORD", "4294967296"},
        {"REG_DWORD", "-1"},
        {"REG_DWORD", "0x"},
        {"REG_DWORD", "12 "},
        {"REG_DWORD", ""},
        {"REG_DWORD", "0x100000000"},
        {"REG_QWORD", "18446744073709551616"},
        {"REG_BINARY", "0g"},
        {"REG_BINARY", "123"},
        {"REG_BINARY", "01 02"},
        {"REG_MULTI_SZ", "a\\0\\0b"},
        {"REG_MULTI_SZ", "\\0a"},
        {"REG_FOO", "1"},
        {"REG_NONE", ""},
        {"DWORD", "1"},
    };
    // 4294967296 and 0x100000000 are 2^32, one above the largest DWORD, and 18446744073709551616
    // is 2^64. "123" has an odd number of hex digits, and the multi-string cases have an empty
    // element. REG_NONE and "DWORD" are not accepted as types.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        // /f makes sure the refusal comes from the type or data, not from a prompt.
        auto run = reg({"add", key, "/v", "X", "/t", c.type, "/d", c.data, "/f"});
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
        // Proves the data is checked before the key is created.
        EXPECT_FALSE(keyExists()) << "the key was created";
    }
    // Nor over a value that is there.
    ASSERT_EQ(reg({"add", key, "/v", "X", "/t", "REG_DWORD", "/d", "7"}).status, 0);
    // Even with /f, bad data does not replace an existing value; the next line checks that the 7
    // is still there.
    EXPECT_EQ(reg({"add", key, "/v", "X", "/t", "REG_DWORD", "/d", "x7", "/f"}).status, 1);
    EXPECT_EQ(stored("X"), std::make_pair(REG_DWORD, dwordBytes(7)));
}

TEST_F(RegToolTest, QueryListsValuesAndSubkeysAndSearchesBelow)
{
    // Builds KEY with A and b, Sub with a, an empty Sub\\Deep, and Other with z.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"add", key, "/v", "b", "/t", "REG_DWORD", "/d", "2"},
             {"add", key, "/v", "A", "/d", "one"},
             {"add", key + "\\Sub", "/v", "a", "/d", "two"},
             {"add", key + "\\Sub\\Deep"},
             {"add", key + "\\Other", "/v", "z", "/t", "REG_BINARY", "/d", "00"}})
        ASSERT_EQ(reg(args).status, 0);

    auto plain = reg({"query", key});
    EXPECT_EQ(plain.status, 0);
    // The expected output lists A before b, though b was added first, and Other before Sub;
    // without /s the subkeys are listed only by their full names.
    EXPECT_EQ(plain.out, "\n" + full + "\n    A    REG_SZ    one\n    b    REG_DWORD    0x2\n\n" +
                             full + "\\Other\n" + full + "\\Sub\n");

    auto all = reg({"query", key, "/s"});
    EXPECT_EQ(all.status, 0);
    // With /s every key is a block ending in a blank line, including Sub\\Deep, which has no
    // values.
    EXPECT_EQ(all.out, "\n" + full + "\n    A    REG_SZ    one\n    b    REG_DWORD    0x2\n\n" +
                           full + "\\Other\n    z    REG_BINARY    00\n\n" + full +
                           "\\Sub\n    a    REG_SZ    two\n\n" + full + "\\Sub\\Deep\n\n");

    // The search for "a" also matches the top key's A, so it finds two matches, one per key.
    auto search = reg({"query", key, "/v", "a", "/s"});
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(search.out,
              "\n" + full + "\n    a    REG_SZ    one\n\n" + full +
                  "\\Sub\n    a    REG_SZ    two\n\nEnd of search: 2 match(es) found.\n");

    auto none = reg({"query", key, "/v", "nothing", "/s"});
    // No match gives exit status 1, yet the summary line is still printed.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("End of search: 0 match(es) found."), std::string::npos);

    // The long root name and a trailing separator name the same key.
    auto longForm = reg({"QUERY", "hkey_current_user\\" + sub + "\\", "/V", "b"});
    // The verb and the switch are accepted in upper case as well.
    EXPECT_EQ(longForm.status, 0);
    EXPECT_EQ(longForm.out, "\n" + full + "\n    b    REG_DWORD    0x2\n\n");
}

TEST_F(RegToolTest, MissingKeysAndValuesAreOneLineErrors)
{
    // An existing value, so each failure below is about the missing key or value, and the last
    // checks show it survives.
    ASSERT_EQ(reg({"add", key, "/v", "there", "/d", "x"}).status, 0);
    const std::vector<std::vector<std::string>> cases = {
        {"query", key + "\\Missing"},
        {"query", key, "/v", "missing"},
        {"query", key, "/ve"},
        {"query", key + "\\Missing", "/s"},
        {"delete", key + "\\Missing", "/f"},
        {"delete", key, "/v", "missing", "/f"},
        {"delete", key + "\\Missing", "/va", "/f"},
        {"export", key + "\\Missing", "out.reg"},
        {"import", "missing.reg"},
    };
    // Each missing key, value or file must produce exactly one error line.
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1] + (args.size() > 2 ? " " + args[2] : ""));
        auto run = reg(args);
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
    }
    // The exact message for a missing key, prefixed by "ERROR: ".
    EXPECT_EQ(reg({"query", key + "\\Missing"}).err,
              "ERROR: The system was unable to find the specified registry key or value.\n");
    EXPECT_EQ(stored("there").first, REG_SZ);
    // The failed export created no content in out.reg.
    EXPECT_FALSE(telvane::test::readFile("out.reg").size());
}

TEST_F(RegToolTest, SyntaxErrorsAndUsage)
{
    // Missing or extra arguments, unknown verbs and switches, repeated or conflicting switches,
    // and key names with an unknown or unsupported root, or with no root.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"list", key},
        {"query"},
        {"query", key, "extra"},
        {"query", key, "/f"},
        {"query", key, "/v"},
        {"query", key, "/v", "a", "/ve"},
        {"query", key, "/s", "/s"},
        {"add", key, "/t"},
        {"delete", key, "/v", "a", "/va"},
        {"export", key},
        {"import"},
        {"password", key},
        {"query", "HKXX\\Software"},
        {"query", "Software\\Varn"},
        {"add", "HKEY_USERS\\x"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : ""));
        auto run = reg(args);
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
    }
    // None of them, including the add with an unsupported root, created the test key.
    EXPECT_FALSE(keyExists());
    for (const char *help : {"/?", "-?"}) {
        // A help switch after a verb prints the usage on stdout with status 0 and nothing on
        // stderr.
        auto usage = reg({"add", help});
        EXPECT_EQ(usage.status, 0);
        EXPECT_NE(usage.out.find("telvane-reg query KEY [/v NAME | /ve] [/s]"), std::string::npos);
        EXPECT_TRUE(usage.err.empty());
    }
}

// As Debian users type them: on standard output, exit status 0.
TEST_F(RegToolTest, HelpAndVersionAsTyped)
{
    // The usage from "/?" is the reference; "--help", wherever it appears, prints the same text,
    // even when followed by --version.
    const std::string usage = reg({"/?"}).out;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"query", "--help"}, {"--help", "--version"}}) {
        auto run = reg(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, usage);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_NE(usage.find("telvane-reg --version"), std::string::npos);
    auto version = reg({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.err, "");
    // "telvane-reg " is 12 characters, so index 12 holds the first character of the version, which
    // must be a digit; a size above 13 leaves room for it and the newline.
    EXPECT_EQ(version.out.rfind("telvane-reg ", 0), 0u) << version.out;
    ASSERT_GT(version.out.size(), 13u);
    EXPECT_TRUE(version.out[12] >= '0' && version.out[12] <= '9') << version.out;
    EXPECT_EQ(version.out.back(), '\n');
}

TEST_F(RegToolTest, DeleteRemovesValuesAndKeys)
{
    // Sets up a, b, the default value, and c under Sub\\Deep.
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"add", key, "/v", "a", "/d", "1"},
                                               {"add", key, "/v", "b", "/d", "2"},
                                               {"add", key, "/ve", "/d", "d"},
                                               {"add", key + "\\Sub\\Deep", "/v", "c", "/d", "3"}})
        ASSERT_EQ(reg(args).status, 0);

    // Naming "A" deletes "a", since value names match in any case; b stays.
    auto one = reg({"delete", key, "/v", "A", "/f"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, kDone);
    // "<missing>" is what stored reports for a value that is not there.
    EXPECT_EQ(stored("a").second, "<missing>");
    EXPECT_EQ(stored("b").first, REG_SZ);

    EXPECT_EQ(reg({"delete", key, "/ve", "/f"}).status, 0);
    EXPECT_EQ(stored("").second, "<missing>");
    EXPECT_EQ(stored("b").first, REG_SZ);

    ASSERT_EQ(reg({"add", key, "/v", "a", "/d", "1"}).status, 0);
    // /va removes every value of the key, b included, but the next check shows Sub\\Deep and its
    // value remain.
    EXPECT_EQ(reg({"delete", key, "/va", "/f"}).status, 0);
    EXPECT_EQ(stored("a").second, "<missing>");
    EXPECT_EQ(stored("b").second, "<missing>");
    EXPECT_EQ(stored("c", "Sub\\Deep").first, REG_SZ) << "/va leaves the subkeys";

    // Deleting the key removes its whole tree but not the parent above it.
    EXPECT_EQ(reg({"delete", key, "/f"}).status, 0);
    EXPECT_FALSE(keyExists());
    CRegKey parent;
    EXPECT_EQ(parent.Open(HKEY_CURRENT_USER, "Software\\Tests", KEY_READ), ERROR_SUCCESS);

    // A root is refused in short form, with a trailing separator, and in long form; HKLM\\HARDWARE
    // must still open afterwards.
    for (const char *root : {"HKCU", "HKLM\\", "HKEY_CLASSES_ROOT"}) {
        auto refused = reg({"delete", root, "/f"});
        EXPECT_TRUE(oneErrorLine(refused)) << root << refused.out << refused.err;
    }
    CRegKey machine;
    EXPECT_EQ(machine.Open(HKEY_LOCAL_MACHINE, "HARDWARE", KEY_READ), ERROR_SUCCESS);
}

// Without /f (or /y) nothing is overwritten or deleted when nobody can be asked, and the
// command neither waits for an answer nor reads one.
TEST_F(RegToolTest, WithoutForceNothingChangesWhenInputIsNoTerminal)
{
    ASSERT_EQ(reg({"add", key, "/v", "a", "/d", "old"}).status, 0);
    // An existing out.reg, so the export case would have to overwrite it.
    telvane::test::writeFile("out.reg", "keep");
    const std::vector<std::vector<std::string>> cases = {
        {"add", key, "/v", "a", "/d", "new"},
        {"delete", key, "/v", "a"},
        {"delete", key, "/va"},
        {"delete", key},
        {"export", key, "out.reg"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        // "yes" arrives on a stdin that is not a terminal and must not count as consent.
        auto run = reg(args, "yes\n");
        EXPECT_TRUE(oneErrorLine(run)) << run.status << run.out << run.err;
        // After every case the value and the file are both unchanged.
        EXPECT_EQ(stored("a"), std::make_pair(REG_SZ, std::string("old\0", 4)));
        EXPECT_EQ(telvane::test::readFile("out.reg"), "keep");
    }
    // The refusal names the switch that would have allowed it: /f for add, /y for export.
    EXPECT_NE(reg({"add", key, "/v", "a", "/d", "x"}).err.find("/f"), std::string::npos);
    EXPECT_NE(reg({"export", key, "out.reg"}).err.find("/y"), std::string::npos);

    // A new value needs no /f.
    EXPECT_EQ(reg({"add", key, "/v", "b", "/d", "new"}).status, 0);
    // With /f the overwrite goes ahead without asking.
    EXPECT_EQ(reg({"add", key, "/v", "a", "/d", "new", "/f"}).status, 0);
    EXPECT_EQ(stored("a"), std::make_pair(REG_SZ, std::string("new\0", 4)));
    // With /y the export replaces the existing file.
    EXPECT_EQ(reg({"export", key, "out.reg", "/y"}).status, 0);
    EXPECT_NE(telvane::test::readFile("out.reg"), "keep");
}

} // namespace
