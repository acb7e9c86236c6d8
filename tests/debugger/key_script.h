// Keys for the debugger's prompts and key loop from a script instead of the terminal,
// with actions between them (look at the screen, change the fake bridge), and a curses
// screen that writes to /dev/null with a size chosen by the test.
#ifndef KRV_TESTS_DEBUGGER_KEY_SCRIPT_H
#define KRV_TESTS_DEBUGGER_KEY_SCRIPT_H

#include <curses.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "debugger/frontend.h"

// The script's steps run in order; a step is a key, or an action run when it is reached.
// ERR is "no key within the wait": it is given only to a read with a time limit and
// skipped by one that waits without limit, so a script can offer a few to a loop that
// polls. Once the script is used up, the source answers Escape, q, y in turn (which leaves
// any prompt and then the key loop) and notes that it ran dry.
class KeyScript {
  public:
    KeyScript() {
        current_ = this;
        frontend_setkeysource(&KeyScript::Next);
    }
    ~KeyScript() {
        frontend_setkeysource(nullptr);
        current_ = nullptr;
    }
    KeyScript &key(int k) {
        steps_.push_back({k, nullptr});
        return *this;
    }
    KeyScript &keys(const std::string &text) {
        for (char c : text)
            key((unsigned char)c);
        return *this;
    }
    KeyScript &then(std::function<void()> action) {
        steps_.push_back({0, std::move(action)});
        return *this;
    }
    bool ran_dry() const { return ran_dry_; }

  private:
    struct Step {
        int key;
        std::function<void()> action;
    };
    static int Next() {
        KeyScript *s = current_;
        while (!s->steps_.empty()) {
            Step step = s->steps_.front();
            s->steps_.pop_front();
            if (step.action)
                step.action();
            else if (step.key != ERR || frontend_getkeywait() >= 0)
                return step.key;
        }
        s->ran_dry_ = true;
        static const int leave[] = {27, 'q', 'y'};
        return leave[s->dry_++ % 3];
    }
    static inline KeyScript *current_ = nullptr;
    std::deque<Step> steps_;
    bool ran_dry_ = false;
    int dry_ = 0;
};

// Makes the next curses screen lines x cols on a terminal that discards its output.
inline void set_terminal_size(int lines, int cols) {
    setenv("TERM", "xterm", 1);
    setenv("LINES", std::to_string(lines).c_str(), 1);
    setenv("COLUMNS", std::to_string(cols).c_str(), 1);
}

// A row of the screen as the terminal shows it (line-drawing characters as letters).
inline std::string screen_row(int row) {
    std::vector<char> buf((size_t)COLS + 1, '\0');
    mvwinnstr(curscr, row, 0, buf.data(), COLS);
    std::string s(buf.data());
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Standard files a curses screen of a test runs on: output discarded, no input.
struct NullTerminal {
    FILE *out = fopen("/dev/null", "w");
    FILE *in = fopen("/dev/null", "r");
    NullTerminal() = default;
    NullTerminal(const NullTerminal &) = delete;
    NullTerminal &operator=(const NullTerminal &) = delete;
    ~NullTerminal() {
        if (out)
            fclose(out);
        if (in)
            fclose(in);
    }
};

inline std::string screen_text() {
    std::string all;
    for (int row = 0; row < LINES; row++)
        all += screen_row(row) + "\n";
    return all;
}

#endif
