// krvas's command line: the object file's default name, the include search, the listing
// file, and what a failed run leaves.
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/support.h"

namespace {

const std::string krvas = KRVAS_BIN;

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(Krvas, DefaultObjectName) {
    krvtest::TempDir dir;
    mkdir((dir.path() + "/a.b").c_str(), 0755);
    struct {
        const char *source;
        const char *object;
    } cases[] = {{"prog.s", "prog.o"},
                 {"a.b/prog", "a.b/prog.o"},
                 {"x.tar.s", "x.tar.o"},
                 {".hidden", ".hidden.o"}};
    for (const auto &c : cases) {
        std::string source = dir.file(c.source, std::string("ldi 1\n"));
        krvtest::Result r = krvtest::run(krvas, {source});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists(dir.path() + "/" + c.object)) << c.source;
    }
}

// The including file's directory comes first, then the -I directories in order.
TEST(Krvas, IncludeSearch) {
    krvtest::TempDir dir;
    mkdir((dir.path() + "/src").c_str(), 0755);
    mkdir((dir.path() + "/one").c_str(), 0755);
    mkdir((dir.path() + "/two").c_str(), 0755);
    std::string source =
        dir.file("src/main.s", std::string(".include \"a.s\"\n.include \"b.s\"\n"));
    dir.file("src/a.s", std::string(".byte 1\n"));
    dir.file("one/a.s", std::string(".byte 2\n"));
    dir.file("one/b.s", std::string(".byte 3\n"));
    dir.file("two/b.s", std::string(".byte 4\n"));
    std::string object = dir.path() + "/main.o";
    std::string listing = dir.path() + "/main.lst";
    krvtest::Result r = krvtest::run(krvas, {"-I", dir.path() + "/one", "-I" + dir.path() + "/two",
                                             "-o", object, "-l", listing, source});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = krvtest::read_file(listing);
    EXPECT_NE(text.find("== " + dir.path() + "/src/a.s\n== section text\n     1  00000000  01"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("== " + dir.path() + "/one/b.s\n     1  00000001  03"), std::string::npos)
        << text;
}

// A failed run leaves an earlier object file and listing as they were.
TEST(Krvas, FailureKeepsEarlierFiles) {
    krvtest::TempDir dir;
    std::string source = dir.file("main.s", std::string("ldi 1\n"));
    std::string listing = dir.path() + "/main.lst";
    ASSERT_EQ(krvtest::run(krvas, {"-l", listing, source}).status, 0);
    std::string object = krvtest::read_file(dir.path() + "/main.o");
    std::string list = krvtest::read_file(listing);
    dir.file("main.s", std::string("ldi 2\nbad\n"));
    EXPECT_EQ(krvtest::run(krvas, {"-l", listing, source}).status, 1);
    EXPECT_EQ(krvtest::read_file(dir.path() + "/main.o"), object);
    EXPECT_EQ(krvtest::read_file(listing), list);
}

// A named pipe nobody writes to is refused, not waited on.
TEST(Krvas, FileErrors) {
    krvtest::TempDir dir;
    std::string source = dir.file("main.s", std::string("ldi 1\n"));
    ASSERT_EQ(mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir.path() + "/none.s"},
         "Error in " + dir.path() + "/none.s - Can't open the file (No such file or directory)\n"},
        {{dir.path()}, "Error in " + dir.path() + " - Not a regular file\n"},
        {{dir.path() + "/pipe"}, "Error in " + dir.path() + "/pipe - Not a regular file\n"},
        {{"-o", dir.path() + "/no/x.o", source},
         "Error in " + dir.path() + "/no/x.o - Can't create the file (No such file or "
                                    "directory)\n"},
        {{"-l", dir.path(), source},
         "Error in " + dir.path() + " - Can't write the file (Is a directory)\n"},
    };
    for (const auto &c : cases) {
        krvtest::Result r = krvtest::run(krvas, c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(krvtest::read_file(source), "ldi 1\n");
    EXPECT_FALSE(exists(dir.path() + "/main.o"));
}

// An output that names a pipe (or a device, as /dev/null) is written into and stays what it
// is, rather than replaced by a renamed file; a pipe nobody reads is an error, not a wait.
// A link (as /dev/stdout) stays, and the file it leads to is replaced.
TEST(Krvas, OutputIntoAPipeOrThroughALink) {
    krvtest::TempDir dir;
    std::string source = dir.file("main.s", std::string("ldi 1\n"));
    std::string pipe = dir.path() + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string listing = dir.path() + "/main.lst";

    krvtest::Result r = krvtest::run(krvas, {"-o", pipe, "-l", listing, source});
    EXPECT_EQ(r.err, "Error in " + pipe + " - Can't write the file (No such device or address)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(listing));

    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    r = krvtest::run(krvas, {"-o", pipe, "-l", listing, source});
    EXPECT_EQ(r.status, 0) << r.err;
    char header[4] = {};
    EXPECT_EQ(read(reader, header, sizeof header), 4);
    EXPECT_EQ(std::string(header, 4), "KRVO");
    close(reader);
    struct stat st;
    ASSERT_EQ(stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(exists(listing));

    // A reader that leaves early: a write error, and no temporary file stays behind.
    std::string lines;
    for (int i = 0; i < 20000; i++)
        lines += "mr r1\n";
    std::string many = dir.file("many.s", lines);
    std::string object = dir.path() + "/many.o";
    r = krvtest::run("/bin/sh", {"-c", "\"$0\" -l /dev/stdout -o \"$1\" \"$2\" | head -c 1 "
                                       ">/dev/null", krvas, object, many});
    EXPECT_EQ(r.err, "Error in /dev/stdout - Can't write the file (Broken pipe)\n");
    glob_t left;
    EXPECT_EQ(glob((object + "*").c_str(), 0, nullptr, &left), GLOB_NOMATCH);
    globfree(&left);

    std::string target = dir.file("target", std::string("old\n"));
    std::string link = dir.path() + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    r = krvtest::run(krvas, {"-o", link, source});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(krvtest::read_file(target).substr(0, 4), "KRVO");
}

// The source and the outputs are compared as files, not as texts: another spelling of the
// source's path or a link to it is refused, and the source stays as it was.
TEST(Krvas, OutputOverTheSource) {
    krvtest::TempDir dir;
    std::string source = dir.file("main.s", std::string("ldi 1\n"));
    std::string link = dir.path() + "/link.s";
    ASSERT_EQ(symlink(source.c_str(), link.c_str()), 0);
    const std::vector<std::string> cases[] = {
        {"-o", dir.path() + "/./main.s", source},
        {"-l", link, source},
        {"-o", dir.path() + "/x.o", "-l", dir.path() + "/./x.o", source},
    };
    for (const auto &args : cases) {
        krvtest::Result r = krvtest::run(krvas, args);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  "krvas: the source, the object file and the listing must be different files");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(krvtest::read_file(source), "ldi 1\n");
    EXPECT_FALSE(exists(dir.path() + "/x.o"));

    // An include file, known only once the source is assembled, is kept the same way.
    std::string main = dir.file("inc_main.s", std::string(".include \"inc.s\"\n"));
    std::string inc = dir.file("inc.s", std::string("ldi 2\n"));
    for (const char *option : {"-o", "-l"}) {
        krvtest::Result r = krvtest::run(krvas, {option, dir.path() + "/./inc.s", main});
        EXPECT_EQ(r.err, "Error in " + inc +
                             " - An include file can't be the object file or the listing\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(krvtest::read_file(inc), "ldi 2\n");
    }
}

TEST(Krvas, Usage) {
    struct {
        std::vector<std::string> args;
        const char *first;
    } cases[] = {{{}, "krvas: no source file\n"},
                 {{"a.s", "b.s"}, "krvas: one source file at a time\n"},
                 {{"-x", "a.s"}, "krvas: unknown option '-x'\n"},
                 {{"--what=1", "a.s"}, "krvas: unknown option '--what'\n"},
                 {{"a.s", "-o"}, "krvas: -o needs a value\n"},
                 {{"-o", "a.s", "a.s"},
                  "krvas: the source, the object file and the listing must be different "
                  "files\n"}};
    for (const auto &c : cases) {
        krvtest::Result r = krvtest::run(krvas, c.args);
        EXPECT_EQ(r.err.substr(0, strlen(c.first)), c.first);
        EXPECT_NE(r.err.find("usage: krvas"), std::string::npos);
        EXPECT_EQ(r.status, 1);
    }
    krvtest::Result help = krvtest::run(krvas, {"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("  .macro   NAME [PARAM, ...]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  br       LABEL"), std::string::npos) << help.out;
}

} // namespace
