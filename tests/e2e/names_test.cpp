// SPDX-License-Identifier: MIT
//
// End-to-end tests of file names: outside ASCII, long, on a terminal, and the echoed name's control
// characters by locale.
#include "e2e.h"

namespace {

// ---- File names ------------------------------------------------------------

// Names in UTF-8, which a Windows build must take from its wide command line.
TEST(Names, NamesOutsideAsciiOpenAndAreEchoedAsGiven)
{
    std::string data = "ça et là, 日本\n";
    expect_dump(run({fixture("données 日本.bin", data)}), data);
    std::string missing = scratch() + "/pas là ☃.bin";
    result r = run({missing});
    EXPECT_EQ(r.out, nl(model::cant_open(missing) + model::done));
    EXPECT_EQ(r.status, 1);
}

// Windows opens a path of 260 characters or more only in its \\?\ form; the
// name echoed is still the one given.
TEST(Names, PathsPastWindowsLimitOpen)
{
    std::string rel;
    for (int i = 0; i < 5; i++) {
        rel += std::string(58, static_cast<char>('a' + i)) + "/";
        ASSERT_EQ(mkdir((scratch() + "/" + rel).c_str(), 0755), 0);
    }
    rel += "f.bin"; // 300 characters
    std::string data = random_bytes(40, 19);
    std::string abs = fixture(rel, data);
    expect_dump(run({abs}), data);
    result r = run({abs + ".missing"});
    EXPECT_EQ(r.out, nl(model::cant_open(abs + ".missing") + model::done));

    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(scratch().c_str()), 0);
    result relative = run({rel});
    ASSERT_EQ(chdir(here), 0);
    expect_dump(relative, data);
}

// Device names are what the system makes them: NUL is an empty device.
// CON and COM1 would wait for a keyboard or a serial line.
TEST(Names, WindowsNulIsEmpty)
{
    if (!windows())
        GTEST_SKIP() << "a Windows device name";
    for (const char *name : {"NUL", "nul"}) {
        result r = run({name});
        EXPECT_EQ(r.out, nl(model::done)) << name;
        EXPECT_EQ(r.status, 0) << name;
    }
}

// On a terminal, and so on a Windows console whatever its code page, a name
// in any script shows as given.
TEST(Names, NamesOnATerminalShowAsGiven)
{
    std::string missing = "nicht da: Größe, Ελληνικά, Кириллица, 日本語";
    result r = run_on_terminal({missing});
    EXPECT_NE(r.out.find("Unable to open file: " + missing), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

// A name is echoed with its control characters as '?', so that one holding
// an escape sequence cannot reach the terminal; every other byte as given.
// Which bytes a terminal obeys depends on how it reads text, as the locale
// says: a UTF-8 terminal takes C1 controls (OSC sets the title, CSI moves
// the cursor) as U+0080 to U+009F, or as bare bytes outside a character; a
// terminal in 8-bit mode takes every byte 0x80 to 0x9F for one.  The bare
// bytes cannot reach a Windows build, whose names come from UTF-16 and whose
// output is UTF-8 whatever the locale.
TEST(Names, ControlCharactersInAnEchoedNameShowAsQuestionMarks)
{
    const struct {
        std::string name, utf8; // and as shown in a UTF-8 locale
        bool bytes;             // not UTF-8: POSIX only
    } cases[] = {
        {"a\x1b]0;owned\a\x01\r\n\t\x1f\x7f~z", "a?]0;owned???????~z", false},
        {"%s%n%d", "%s%n%d", false},
        {"pas là ☃", "pas là ☃", false},
        // C1 in UTF-8: OSC ... ST, CSI, the first and the last; U+00A0 and
        // U+00A3 stay.
        {"\xc2\x9d"
         "2;PWNED\xc2\x9c",
         "?2;PWNED?", false},
        {"\xc2\x9b"
         "3;30HMOVED \xc2\x80\xc2\x9f|\xc2\xa0|\xc2\xa3",
         "?3;30HMOVED ??|\xc2\xa0|\xc2\xa3", false},
        // A C1 byte inside a character, which only an 8-bit terminal obeys:
        // U+AC1D ... U+AC1C set the title, U+201B is a CSI.
        {"\xea\xb0\x9d"
         "2;PWNED-TITLE\xea\xb0\x9c",
         "\xea\xb0\x9d"
         "2;PWNED-TITLE\xea\xb0\x9c",
         false},
        {"\xe2\x80\x9b"
         "2J\xe2\x82\xac",
         "\xe2\x80\x9b"
         "2J\xe2\x82\xac",
         false},
        // Each form at its lowest and highest: U+00A0, U+07FF, U+0800,
        // U+D7FF, U+E000, U+FFFF, U+10000, an emoji, U+10FFFF.
        {"\xc2\xa0\xdf\xbf|\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf|"
         "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         "\xc2\xa0\xdf\xbf|\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf|"
         "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
         false},
        // Cyrillic, whose letters' second bytes run 0x80 to 0xBF.
        {"\xd0\xbd\xd0\xb5\xd1\x82_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xb0",
         "\xd0\xbd\xd0\xb5\xd1\x82_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb\xd0\xb0", false},
        // Leads and continuations at the edges of their ranges: U+07C0,
        // U+F000, U+2FC0.
        {"\xdf\x80|\xef\x80\x80|\xe2\xbf\x80", "\xdf\x80|\xef\x80\x80|\xe2\xbf\x80", false},
        // C1 as bare bytes, one '?' a byte; Latin-1 letters (0xA0 up) stay.
        {"c\x9b"
         "5;20HMOVED\x9d\x9c caf\xe9 \x9f",
         "c?5;20HMOVED?? caf\xe9 ?", true},
        // Bytes that only look like UTF-8: cut, a bad continuation,
        // overlong (2, 3 and 4 bytes), C0 and C1 leads, a surrogate, past
        // U+10FFFF, F5.
        {"\xe2\x82|\xe2\x82"
         "A|\xf0\x9f\x98"
         "A|\xc0\x9b|\xc1\x9b|\xe0\x9b\x80|\xe0\x9f\xbf|"
         "\xf0\x8f\xbf\xbf|\xed\xa0\x80|\xf4\x90\x80\x80|\xf5\x80\x80\x80",
         "\xe2?|\xe2?A|\xf0??A|\xc0?|\xc1?|\xe0??|\xe0?\xbf|"
         "\xf0?\xbf\xbf|\xed\xa0?|\xf4???|\xf5???",
         true},
        // No lead past F4; a second byte below 0x80 or past 0xBF; a
        // character cut by the next one, a C1; DEL after a lead.
        {"\xf6\x80\x80\x80|\xe2\x7f\x80|\xe2\xc0\x80|\xe2\x82\xc2\x9b|\xc3\x7f",
         "\xf6???|\xe2??|\xe2\xc0?|\xe2??|\xc3?", true},
    };
    // The locale as the environment names it: LC_ALL, else LC_CTYPE, else
    // LANG, and "C" when none is set.  The character set that the name
    // spells out decides, installed or not; a name without one is 8-bit
    // unless the C library has it installed as UTF-8 (none of these is).
    const struct {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> unset;
        bool utf8;
    } locales[] = {
        {{{"LC_ALL", "C.UTF-8"}}, {}, true},
        {{{"LC_ALL", "C.utf8"}}, {}, true},
        {{{"LC_ALL", "C.UTF-8@latin"}}, {}, true},
        {{{"LC_ALL", "sr_RS.utf8@latin"}}, {}, true},
        {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, {}, true},
        {{{"LANG", "C.UTF-8"}}, {"LC_ALL", "LC_CTYPE"}, true},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.ISO-8859-1"}}, {}, true},
        {{{"LC_ALL", "xx_NOWHERE.UTF-8"}}, {}, true}, // named, not installed
        {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, {}, false},
        {{{"LC_ALL", "POSIX"}}, {}, false},
        {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", ""}}, {}, false},
        {{}, {"LC_ALL", "LC_CTYPE", "LANG"}, false},
        {{{"LC_ALL", "en_US.ISO-8859-1"}}, {}, false},
        {{{"LC_ALL", "zh_TW.BIG5"}}, {}, false},
        {{{"LC_ALL", "C.UTF-80"}}, {}, false},
        {{{"LC_ALL", "C.utf80"}}, {}, false},
        {{{"LC_ALL", "C.UTF-9"}}, {}, false},
        {{{"LC_ALL", "C.utf9"}}, {}, false},
        {{{"LC_ALL", "en_US.UTF-16"}}, {}, false},
        {{{"LC_ALL", "en_US.UTF-7"}}, {}, false},
        {{{"LC_ALL", "en_US.utf7"}}, {}, false},
        {{{"LC_ALL", "en_US"}}, {}, false},
        {{{"LC_ALL", "de_DE@euro"}}, {}, false},
        {{{"LANG", "ja_JP"}}, {"LC_ALL", "LC_CTYPE"}, false},
    };
    for (const auto &l : locales) {
        if (windows() && !l.utf8)
            continue; // a UTF-8 program in any locale
        std::string where;
        for (const auto &e : l.env)
            where += e.first + "=" + e.second + " ";
        for (const auto &u : l.unset)
            where += "-u " + u + " ";
        for (const auto &k : cases) {
            if (k.bytes && windows())
                continue;
            SCOPED_TRACE(where);
            std::string dir = scratch() + "/";
            launch h;
            h.env = l.env;
            h.unset = l.unset;
            child c = spawn({dir + k.name}, h);
            result r = finish(c);
            std::string shown = l.utf8 ? k.utf8 : model::eight_bit(k.name);
            EXPECT_EQ(r.out, nl(model::cant_open(dir + shown) + model::done)) << shown;
            EXPECT_EQ(r.status, 1);
        }
    }
    // The read-failure message masks alike: /proc/self/mem under such a name.
    if (!windows() && access("/proc/self/mem", F_OK) == 0) {
        std::string link = scratch() + "/mem\xc2\x9b"
                                       "31m\x9b";
        ASSERT_EQ(symlink("/proc/self/mem", link.c_str()), 0);
        result r = run({link});
        EXPECT_EQ(r.out, model::cant_read(scratch() + "/mem?31m?") + model::done);
        EXPECT_EQ(r.status, 1);
    }
}

// A locale installed under a name that spells out no character set, whose
// character set is UTF-8, as glibc's en_IN is: the C library's answer
// decides.  A copy of the C library's own C.UTF-8 stands for it, found
// through LOCPATH, which glibc reads as it reads its own folder of locales;
// a static build, which may find no locale files at all, skips.
TEST(Names, LocaleWithoutACharacterSetInItsNameAsTheCLibraryHasIt)
{
    POSIX_ONLY("glibc's locales");
    NEEDS("/usr/lib/locale/C.utf8/LC_CTYPE");
    std::string dir = scratch() + "/locales/xx_IN";
    std::filesystem::create_directories(dir);
    std::filesystem::copy("/usr/lib/locale/C.utf8", dir,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::string name = scratch() + "/a\xe2\x82\xac\xc2\x9b";
    // The shim, which changes nothing here, loads only into a dynamic build.
    result r;
    if (!run_shimmed({name}, {{"LOCPATH", scratch() + "/locales"}, {"LC_ALL", "xx_IN"}}, r))
        NO_SHIM_SKIP;
    EXPECT_EQ(r.out, nl(model::cant_open(scratch() + "/a\xe2\x82\xac?") + model::done));
    EXPECT_EQ(r.status, 1);
}

} // namespace
