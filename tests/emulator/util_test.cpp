// The utility module.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "emulator/util.h"
#include "tests/support/support.h"

using krvtest::TempDir;

namespace {

std::string take(char *text) {
    std::string s = text ? text : "(null)";
    free(text);
    return s;
}

// Sets an environment variable for the life of the object.
class Env {
public:
    Env(const char *variable, const char *value) : name(variable) {
        const char *old = getenv(name);
        had = old != nullptr;
        if (had)
            saved = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env() {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char *name;
    bool had;
    std::string saved;
};

TEST(Util, HomeAndConfigDirectories) {
    Env home("HOME", "/home/u");
    Env xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(take(substitute_homedir("~/x")), "/home/u/x");
    EXPECT_EQ(take(substitute_homedir("$HOME/x")), "/home/u/x");
    EXPECT_EQ(take(substitute_homedir("$HOME_PICTURES/x")), "/home/u/x");
    EXPECT_EQ(take(substitute_homedir("~")), "/home/u/");
    EXPECT_EQ(take(substitute_homedir("other/x")), "other/x");
    EXPECT_EQ(substitute_homedir(nullptr), nullptr);
    EXPECT_EQ(take(substitute_xdgconfighome("~/app")), "/home/u/.config/app");
    EXPECT_EQ(take(substitute_xdgconfighome("$XDG_CONFIG_HOME\\app")), "/home/u/.config/app");
    {
        Env cfg("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(take(substitute_xdgconfighome("~/app")), "/cfg/app");
    }
    Env empty("HOME", "");
    EXPECT_EQ(take(substitute_homedir("~/x")), "x");
    EXPECT_EQ(take(substitute_xdgconfighome("~/app")), "app");
}

TEST(Util, FileNames) {
    EXPECT_EQ(take(BuildFilename("dir/photo.jpg", "_small", "png")), "dir/photo_small.png");
    EXPECT_EQ(take(BuildFilename("dir/photo", "_small", "png")), "dir/photo_small.png");
    EXPECT_EQ(take(BuildFilename("photo", "_small", "png")), "photo_small.png");
    EXPECT_EQ(take(BuildFilename("dir/photo.jpg", "_small", nullptr)), "dir/photo_small");
    EXPECT_EQ(take(BuildFilename("a.b/photo", nullptr, "")), "a.b/photo");
    EXPECT_EQ(take(SerialiseFilename("shot.png", 7, 100)), "shot_007.png");
    EXPECT_EQ(take(SerialiseFilename("shot.png", 7, 0)), "shot_7.png");
    EXPECT_EQ(take(SerialiseFilename("shot", 7, 0)), "shot_7.");
    EXPECT_EQ(take(SerialiseFilename(".png", 7, 0)), ".png_7.");
    EXPECT_EQ(take(SerialiseFilename("", 3, 9)), "_3.");
    EXPECT_EQ(MatchBaseName("img", "/data/IMG_0001.jpg"), 0);
    EXPECT_NE(MatchBaseName("img", "/data/photo.jpg"), 0);
    char *abs = BuildAbsoluteFilename("f.txt");
    EXPECT_EQ(abs[0], '/');
    EXPECT_NE(strstr(abs, "/f.txt"), nullptr);
    free(abs);
}

TEST(Util, Texts) {
    EXPECT_EQ(TestNumeric(""), 1);
    EXPECT_EQ(TestNumeric("0123"), 1);
    EXPECT_EQ(TestNumeric("12a"), 0);
    EXPECT_EQ(StrcasecmpIgnoreSpaces("Hello World", "helloworld"), 0);
    EXPECT_EQ(StrcasecmpIgnoreSpaces("hello", "hello world"), 0);
    EXPECT_EQ(StrcasecmpIgnoreSpaces("abc", "abd"), -1);
    EXPECT_EQ(StrcasecmpIgnoreSpaces("abd", "ABC"), 1);
    // Both texts end in blanks at the same point: equal, and nothing past the ends is read
    // (exact-size heap copies, so that the sanitizer build sees such a read).
    const char *blank_ends[][2] = {{"a ", "a "}, {"ab ", "ab   "}, {" ", " "}};
    for (const auto &pair : blank_ends) {
        char *a = strdup(pair[0]), *b = strdup(pair[1]);
        EXPECT_EQ(StrcasecmpIgnoreSpaces(a, b), 0) << "[" << pair[0] << "] [" << pair[1] << "]";
        free(a);
        free(b);
    }
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuote(std::string()), "''");
    EXPECT_EQ(take(SafeStrdup(nullptr)), "");
    EXPECT_EQ(take(SafeStrcat("ab", "cd")), "abcd");
    EXPECT_EQ(take(SafeStrcat(nullptr, "cd")), "cd");
    EXPECT_EQ(take(SafeStrcat(nullptr, nullptr)), "");
    for (int i = 0; i < 50; i++) {
        int r = RandomSeeded(6);
        EXPECT_TRUE(r >= 0 && r < 6);
    }

    const struct { const char *text; int expect; const char *host; int port; } hosts[] = {
        {"a:b:80", 1, "a:b", 80}, {"name:", 1, "name", 0}, {"name", 0, "", -5}, {"", 0, "", -5},
    };
    for (const auto &h : hosts) {
        char *host = nullptr;
        int port = -5;
        EXPECT_EQ(TestHostName(h.text, &host, &port), h.expect) << h.text;
        EXPECT_EQ(port, h.port) << h.text;
        if (h.expect) {
            EXPECT_EQ(take(host), h.host);
        } else {
            EXPECT_EQ(host, nullptr) << "outputs untouched";
        }
    }
}

TEST(Util, Utf8) {
    char out[32];
    utf8ncpy(out, "\xc3\xa9" "ab", 2);
    EXPECT_STREQ(out, "\xc3\xa9" "a");
    utf8ncpy(out, "\xe2\x82\xac" "x", 1);
    EXPECT_STREQ(out, "\xe2\x82\xac");
    utf8ncpy(out, "abc", 0);
    EXPECT_STREQ(out, "");
    utf8ncpy(out, "ab", 5);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(TruncateUTF8("abcdefghij", 8), "abcde...");
    EXPECT_EQ(TruncateUTF8("abcdefghij", 11), "abcdefghij");
    EXPECT_EQ(TruncateUTF8("abcdefghij", 10), "abcdefg...");
    EXPECT_EQ(TruncateUTF8("abcdefghij", 3), "...");
    // A run of lead bytes is one unfinished character: the copy stays inside its buffer.
    std::string leads(200, '\xc3');
    EXPECT_EQ(TruncateUTF8(leads, 8), leads + "...");
}

TEST(Util, FilesAndDirectories) {
    TempDir dir;
    std::string a = dir.file("a", "same"), b = dir.file("b", "same"), c = dir.file("c", "diff!");
    std::string e1 = dir.file("e1", ""), e2 = dir.file("e2", "");
    EXPECT_TRUE(CompareFiles(a.c_str(), b.c_str()));
    EXPECT_FALSE(CompareFiles(a.c_str(), c.c_str()));
    EXPECT_FALSE(CompareFiles(a.c_str(), dir.file("d", "diff").c_str()));
    EXPECT_TRUE(CompareFiles(e1.c_str(), e2.c_str()));
    EXPECT_FALSE(CompareFiles(a.c_str(), (dir.path() + "/none").c_str()));
    EXPECT_FALSE(CompareFiles((dir.path() + "/x").c_str(), (dir.path() + "/y").c_str()));
    EXPECT_FALSE(CompareFiles(dir.path().c_str(), dir.path().c_str())) << "a directory";

    std::string deep = dir.path() + "/p/q/r";
    EXPECT_FALSE(CheckFileExists(deep.c_str()));
    EXPECT_TRUE(CreateDirIfNeeded(deep.c_str()));
    EXPECT_TRUE(CheckFileExists(deep.c_str()));
    EXPECT_TRUE(CreateDirIfNeeded(a.c_str())) << "an existing file counts";
    EXPECT_FALSE(CreateDirIfNeeded((a + "/sub").c_str()));

    Env home("HOME", dir.path().c_str());
    EXPECT_EQ(CheckSettingsDir("cfg/app"), 1);
    EXPECT_TRUE(CheckFileExists((dir.path() + "/cfg/app").c_str()));
    Env none("HOME", nullptr);
    EXPECT_EQ(CheckSettingsDir("cfg"), 0);
    FILE *f = FOpenUTF8(a.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(FOpenUTF8((dir.path() + "/none").c_str(), "rb"), nullptr);
}

} // namespace
