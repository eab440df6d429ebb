// SPDX-License-Identifier: MIT
//
// End-to-end tests of the command line: the argument count, the open, the messages, the closing
// message.
#include "e2e.h"

namespace {

// ---- The command line ----------------------------------------------------

TEST(Usage, WrongArgumentCountGivesBannerAndUsageOnly)
{
    std::string file = fixture("readable", "abc");
    const std::vector<std::vector<std::string>> cases = {{}, {file, file}, {file, "x", "y"}};
    for (const auto &args : cases) {
        result r = run(args);
        EXPECT_EQ(r.out, nl(model::usage)) << args.size() << " arguments";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 255);
    }
}

TEST(Open, FailureNamesTheArgumentUnchanged)
{
    std::string dir = scratch() + "/a folder";
    mkdir(dir.c_str(), 0755);
    const std::vector<std::string> names = {
        "no-such-file", scratch() + "/Missing/MiXeD Case.TXT", "--help", "", dir, scratch()};
    for (const auto &name : names) {
        result r = run({name});
        EXPECT_EQ(r.out, nl(model::cant_open(name) + model::done)) << name;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

// A message longer than the output buffer (a name near the system's limit
// for one argument, 128 KiB) goes out in pieces, and the run ends; a
// character that meets the buffer's end goes out whole.
TEST(Open, MessageLongerThanTheOutputBuffer)
{
    POSIX_ONLY("arguments of 128 KiB");
    std::string euros = "a";
    for (int i = 0; i < 43689; i++)
        euros += "\xe2\x82\xac"; // the euro sign, across the buffer's end
    for (const auto &name : {std::string(131060, 'x'), euros}) {
        child c = spawn({name});
        std::string want = nl(model::cant_open(name) + model::done);
        std::string got = readsome(c, want.size() + 1, 10000);
        EXPECT_TRUE(same_dump(want, got));
        kill(c.pid, SIGKILL);
        finish(c);
    }
}

TEST(Dump, EmptyFileGivesTheClosingMessageAlone)
{
    result r = run({fixture("empty", "")});
    EXPECT_EQ(r.out, nl(model::done));
    EXPECT_EQ(r.status, 0);
}

TEST(Dump, OptionsAreFileNames)
{
    POSIX_ONLY("the tests' working folder");
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    fixture("--help", "help me");
    ASSERT_EQ(chdir(scratch().c_str()), 0);
    result r = run({"--help"});
    ASSERT_EQ(chdir(here), 0);
    expect_dump(r, "help me");
}

// With standard input closed, the file opens as descriptor 0.
TEST(Dump, StandardInputClosed)
{
    POSIX_ONLY("the shell's redirections");
    std::string data = random_bytes(1000, 21);
    expect_dump(shell("exec 0<&-; exec \"$0\" \"$1\"", {fixture("stdin-closed", data)}), data);
}

} // namespace
