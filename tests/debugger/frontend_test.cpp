// The prompts through a scripted key source: field editing for the three kinds, the
// single-key choice and the confirmation.
#include <gtest/gtest.h>

#include <curses.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "debugger/frontend.h"
#include "tests/debugger/key_script.h"

namespace {

// Plays scripted keys into the prompt functions on a curses screen of fixed size, then checks the
// text or key they return and, in places, the row they drew. The fixture opens a fresh screen and
// a one-line window at its bottom for each test, and frees both afterwards. A test fills its
// KeyScript before it calls the prompt, because the call takes its keys from there until it has an
// answer. Checking that the script did not run dry shows that the prompt finished on the keys
// given. The validatechar test needs no screen and so stands outside the fixture.
class Prompt : public testing::Test {
  protected:
    void SetUp() override {
        // The size comes before newterm, which sets LINES and COLS; the window below is placed by
        // them.
        set_terminal_size(24, 80);
        screen_ = newterm(nullptr, terminal_.out, terminal_.in);
        ASSERT_NE(screen_, nullptr);
        set_term(screen_);
        win_ = newwin(1, COLS, LINES - 1, 0);
    }
    // The window goes first, while the screen it belongs to still exists; delscreen then frees the
    // screen itself.
    void TearDown() override {
        delwin(win_);
        endwin();
        delscreen(screen_);
    }
    // Curses keeps using these streams until the screen is deleted, so they belong to the fixture
    // and outlive TearDown.
    NullTerminal terminal_;
    SCREEN *screen_ = nullptr;
    WINDOW *win_ = nullptr;
};

// The expected text is the whole field: number kinds begin with a sign place, blank or '-', and
// hex adds 0x after it, as in " 0x1F". The name also becomes the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct FieldCase {
    const char *name;
    int kind;
    std::vector<int> keys; // Enter is added at the end
    std::string text;
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.name;
}

// Prompt already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FieldTest : public Prompt, public testing::WithParamInterface<FieldCase> {};

const int BS = KEY_BACKSPACE;
const int ESC = 27;

TEST_P(FieldTest, Edits) {
    const FieldCase &c = GetParam();
    KeyScript script;
    for (int k : c.keys)
        script.key(k);
    script.key('\n');
    EXPECT_EQ(std::string(frontend_getinput(win_, "Field: ", c.kind)), c.text);
    EXPECT_FALSE(script.ran_dry());
}

std::vector<int> chars(const std::string &s) {
    return std::vector<int>(s.begin(), s.end());
}

std::vector<int> concat(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Its characters all differ and outnumber what a field holds, so a result shows which key was
// dropped. Of the first 29, the '1' in 28th place gives way to '2'.
const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// The limit of 28 counts sign and prefix, so a full hex field has 3 + 25 characters. In an address
// field, "dead" is first taken as hex digits; the '_' then turns the field into a name that keeps
// them. "add" consists of hex digits alone, so that case needs a Backspace over the 0x before it
// can be a name.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTest,
    testing::Values(
        FieldCase{"hex_untouched", FRONTEND_HEX, {}, " 0x"},
        FieldCase{"decimal_untouched", FRONTEND_DECIMAL, {}, " "},
        FieldCase{"text_untouched", FRONTEND_TEXT, {}, ""},
        FieldCase{"escape_empties", FRONTEND_HEX, {'1', '2', ESC}, ""},
        FieldCase{"minus_sets_sign", FRONTEND_DECIMAL, {'-', '5'}, "-5"},
        FieldCase{"minus_toggles_back", FRONTEND_DECIMAL, {'-', '5', '-'}, " 5"},
        FieldCase{"plus_clears_sign", FRONTEND_HEX, {'-', 'f', '+'}, " 0xf"},
        FieldCase{"decimal_refuses_letters", FRONTEND_DECIMAL, {'a', 'x', '5'}, " 5"},
        FieldCase{"hex_refuses_g", FRONTEND_HEX, {'g', '1', 'F'}, " 0x1F"},
        FieldCase{"hex_keeps_0x", FRONTEND_HEX, {'1', BS, BS, BS}, " 0x"},
        FieldCase{"backspace_clears_sign", FRONTEND_HEX, {'-', '7', BS, BS}, " 0x"},
        FieldCase{"decimal_backspace", FRONTEND_DECIMAL, {'-', '1', '2', BS}, "-1"},
        FieldCase{"text_takes_everything", FRONTEND_TEXT, chars("-+ !x.bin"), "-+ !x.bin"},
        FieldCase{"text_backspace_at_start", FRONTEND_TEXT, {BS, 'a', BS, BS, 'b'}, "b"},
        FieldCase{"text_other_backspaces", FRONTEND_TEXT, {'a', 'b', 127, 'c', 8}, "a"},
        // A zero byte is never accepted, not even by a text field.
        FieldCase{"text_refuses_zero_byte", FRONTEND_TEXT, {0x100, 'a'}, "a"},
        // Full at 28: a 29th character replaces the 28th; Backspace then leaves 26.
        FieldCase{"full_field", FRONTEND_TEXT, chars(alphabet.substr(0, 29)),
                  alphabet.substr(0, 27) + alphabet[28]},
        FieldCase{"full_then_backspace", FRONTEND_TEXT,
                  concat(chars(alphabet.substr(0, 29)), {BS}), alphabet.substr(0, 26)},
        FieldCase{"full_hex", FRONTEND_HEX, chars(std::string(30, 'f')),
                  " 0x" + std::string(25, 'f')},
        // Redrawing is no key: without a redraw hook it is simply passed over.
        FieldCase{"text_passes_redraw_keys", FRONTEND_TEXT, {FRONTEND_REDRAW, KEY_RESIZE, 'a'},
                  "a"},
        // An address field is a hex field until a name shows in it.
        FieldCase{"address_hex", FRONTEND_ADDRESS, {'-', '1', 'f'}, "-0x1f"},
        FieldCase{"address_name", FRONTEND_ADDRESS, chars("loop"), "loop"},
        FieldCase{"address_name_keeps_hex_digits", FRONTEND_ADDRESS, chars("dead_end"),
                  "dead_end"},
        FieldCase{"address_name_with_offsets", FRONTEND_ADDRESS, chars("a_b+1c-2"), "a_b+1c-2"},
        FieldCase{"address_name_refuses_spaces", FRONTEND_ADDRESS, chars("q r"), "qr"},
        FieldCase{"address_backspace_over_0x", FRONTEND_ADDRESS, concat({BS}, chars("add")),
                  "add"},
        FieldCase{"address_sign_first_then_0x", FRONTEND_ADDRESS, {'-', BS, BS, 'x'}, "x"},
        FieldCase{"address_empty_name_gives_hex_back", FRONTEND_ADDRESS, {'g', BS, BS, '5'},
                  " 0x5"},
        FieldCase{"address_name_refuses_keypad", FRONTEND_ADDRESS, {'g', KEY_LEFT, 'h'}, "gh"},
        // A name never begins with a sign, so it cannot pass for a number.
        FieldCase{"address_name_takes_no_leading_sign", FRONTEND_ADDRESS,
                  concat({BS, '-', '+'}, chars("-0x1")), "0x1"},
        FieldCase{"address_full_name", FRONTEND_ADDRESS, chars("n" + alphabet.substr(0, 28)),
                  "n" + alphabet.substr(0, 26) + alphabet[27]}),
    [](const testing::TestParamInfo<FieldCase> &tc) { return std::string(tc.param.name); });

TEST_F(Prompt, FieldShowsPromptAndText) {
    KeyScript script;
    std::string shown;
    // The callback runs once "1f" has been taken and before Enter, so it sees the row while the
    // prompt is still open.
    script.keys("1f").then([&] { shown = screen_row(LINES - 1); }).key('\n');
    frontend_getinput(win_, "Read: ", FRONTEND_HEX);
    // Two blanks stand before 0x: one ends the prompt, the other is the empty sign place.
    EXPECT_EQ(shown, "Read:  0x1f");
}

TEST_F(Prompt, Choice) {
    {
        KeyScript script;
        // 'x' is not among the choices and is passed over; 'b' then answers.
        script.keys("xb");
        EXPECT_EQ(frontend_choice(win_, "Set endian mode (b/l): ", "bl", 'l'), 'b');
        EXPECT_FALSE(script.ran_dry());
    }
    {
        KeyScript script;
        // Enter gives the default, here 'l'.
        script.key('\n');
        EXPECT_EQ(frontend_choice(win_, "Set endian mode (b/l): ", "bl", 'l'), 'l');
    }
    {
        KeyScript script;
        // Escape gives the default too, after the unlisted 'z' is passed over.
        script.key('z').key(ESC);
        EXPECT_EQ(frontend_choice(win_, "Retry? ", "qQ ", ' '), ' ');
        EXPECT_FALSE(script.ran_dry());
    }
    {
        std::string shown;
        KeyScript script;
        script.then([&] { shown = screen_row(LINES - 1); }).key('Q');
        // Case matters: 'Q' is listed beside 'q' and comes back as typed.
        EXPECT_EQ(frontend_choice(win_, "Retry? ", "qQ ", ' '), 'Q');
        EXPECT_EQ(shown, "Retry?");
    }
}

TEST_F(Prompt, Confirm) {
    struct {
        std::string keys;
        int answer;
    } cases[] = {{" xY", 1}, {"y", 1}, {"n", 0}, {"qN", 0}, {"\x1b", 0}};
    for (const auto &c : cases) {
        KeyScript script;
        script.keys(c.keys);
        EXPECT_EQ(frontend_confirm(), c.answer) << c.keys;
        EXPECT_FALSE(script.ran_dry()) << c.keys;
    }
}

TEST(ValidateChar, UsesTheLowEightBits) {
    EXPECT_EQ(validatechar('a', "abc"), 'a');
    EXPECT_EQ(validatechar('d', "abc"), 0);
    // Only the low byte is looked up, but the key comes back whole: 0x161 matches through 0x61 and
    // is not cut down to 'a'.
    EXPECT_EQ(validatechar(0x161, "abc"), 0x161); // low byte 'a'
    // A null list accepts characters without a lookup, yet a low byte of zero is still refused.
    // The result 0 means refusal, so it could not stand for an accepted key.
    EXPECT_EQ(validatechar(0x100, nullptr), 0);
    EXPECT_EQ(validatechar('~', nullptr), '~');
}

} // namespace
