// The disassembler: the image as source, one line per instruction or ldi, each with its
// address and bytes in a comment.
#include "disassembler/dis.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "assembler/asm_lexer.h"
#include "common/krvdefs.h"

bool dis_readmap(FILE *file, std::vector<dis_mapline> *lines, int *badline) {
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    int number = 0;
    bool ok = true;
    while (ok && (n = getline(&line, &capacity, file)) >= 0) {
        number++;
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        if (n == 0)
            continue;
        char *end = nullptr;
        unsigned long long address = strtoull(line, &end, 0);
        ok = end != line && line[0] != '-' && line[0] != ' ' && address <= 0xffffffffu;
        if (ok && strncmp(end, " Section: ", 10) == 0)
            lines->push_back({(uint32_t)address, end + 10, true});
        else if (ok && strncmp(end, "    ", 4) == 0 && end[4])
            lines->push_back({(uint32_t)address, std::string(end + 4, line + n), false});
        else
            ok = false;
    }
    free(line);
    if (!ok && badline)
        *badline = number;
    return ok;
}

bool dis_validname(const std::string &name) {
    if (name.empty() || name.size() > ASM_NAME_MAX || name[0] == '.')
        return false;
    if (!asm_isnamestart((unsigned char)name[0]))
        return false;
    for (char c : name)
        if (!asm_isnamechar((unsigned char)c))
            return false;
    return true;
}

namespace {

const int text_width = 24;

// A name for a comment: characters that do not print become \xNN.
std::string shown(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

// A value as the ldi of the source gives it: small ones in decimal, others in hex.
std::string value_text(uint32_t v) {
    char text[16];
    if ((int32_t)v > -4096 && (int32_t)v < 4096)
        snprintf(text, sizeof text, "%d", (int32_t)v);
    else
        snprintf(text, sizeof text, "0x%x", v);
    return text;
}

struct Writer {
    FILE *out;
    const uint8_t *image;
    uint32_t start;

    // One instruction line: the text, then its address and bytes, then a note.
    void line(const std::string &text, size_t at, size_t count, const std::string &note) {
        char head[16];
        snprintf(head, sizeof head, "; %08x ", (uint32_t)(start + at));
        std::string s = "        " + text;
        s.resize(std::max(s.size() + 1, (size_t)(8 + text_width)), ' ');
        s += head;
        for (size_t i = 0; i < count; i++) {
            char byte[4];
            snprintf(byte, sizeof byte, " %02x", image[at + i]);
            s += byte;
        }
        if (!note.empty())
            s += "  " + note;
        s += '\n';
        fwrite(s.data(), 1, s.size(), out);
    }
};

} // namespace

void dis_image(const uint8_t *image, size_t size, uint32_t start,
               const std::vector<dis_mapline> &map, const char *title, FILE *out) {
    fprintf(out, "; %s: %zu bytes at 0x%08x\n", title, size, start);
    // Map lines in the image (its end included), in address order and map order; the
    // others are listed at the end.
    uint64_t end = (uint64_t)start + size;
    std::vector<size_t> inside, outside;
    for (size_t i = 0; i < map.size(); i++)
        (map[i].address >= start && map[i].address <= end ? inside : outside).push_back(i);
    std::stable_sort(inside.begin(), inside.end(),
                     [&](size_t a, size_t b) { return map[a].address < map[b].address; });
    std::unordered_map<uint32_t, size_t> symbol_at; // the first symbol at an address
    for (size_t k : inside)
        if (!map[k].section)
            symbol_at.emplace(map[k].address, k);
    // A name that is not the assembler's, or that came before, stays a comment.
    std::unordered_set<std::string> used;
    auto write_names = [&](size_t *next, uint64_t address) {
        for (; *next < inside.size() && map[inside[*next]].address == address; (*next)++) {
            const dis_mapline &m = map[inside[*next]];
            if (m.section)
                fprintf(out, "; Section: %s\n", shown(m.name).c_str());
            else if (!dis_validname(m.name))
                fprintf(out, "; %s: (not an assembler name)\n", shown(m.name).c_str());
            else if (!used.insert(m.name).second)
                fprintf(out, "; %s: (a second time)\n", m.name.c_str());
            else
                fprintf(out, "%s:\n", m.name.c_str());
        }
    };
    Writer w = {out, image, start};
    size_t next = 0;
    bool chain = false;  // the byte before was the last of an li chain
    uint32_t value = 0;  // that chain's value
    size_t i = 0;
    while (i < size) {
        uint32_t address = start + (uint32_t)i;
        write_names(&next, (uint64_t)start + i);
        uint8_t b = image[i];
        if (li_is_chunk(b)) {
            size_t n = 1;
            while (i + n < size && li_is_chunk(image[i + n]))
                n++;
            value = li_start(b);
            for (size_t k = 1; k < n; k++)
                value = li_continue(value, image[i + k]);
            // ldi when its shortest chain is these very bytes and no label falls inside.
            bool label_inside = next < inside.size() &&
                                map[inside[next]].address < (uint64_t)start + i + n;
            bool shortest = (size_t)li_bytes_for((int32_t)value) == n;
            for (size_t k = 0; shortest && k < n; k++)
                shortest = li_chunk_byte((int32_t)value, (int)(n - 1 - k)) == image[i + k];
            if (shortest && !label_inside) {
                w.line("ldi " + value_text(value), i, n, "");
                i += n;
            } else {
                uint32_t partial = li_start(b);
                for (size_t k = 0; k < n; k++) {
                    if (k)
                        write_names(&next, (uint64_t)start + i);
                    if (k)
                        partial = li_continue(partial, image[i]);
                    char text[16];
                    snprintf(text, sizeof text, "li 0x%02x", image[i] & KRV_LI_MASK);
                    w.line(text, i, 1, "= " + value_text(partial));
                    i++;
                }
            }
            chain = true;
            continue;
        }
        const char *mnemonic = opcode_findbyte(b)->mnemonic;
        const char *operand = operand_findbyte(b);
        std::string text = operand ? std::string(mnemonic) + " " + operand : mnemonic;
        std::string note;
        // add r7 and addt r7 after a chain: the target they reach.
        if ((b == 0x87 || b == 0xa7) && chain) {
            uint32_t target = address + 1 + value;
            char t[16];
            snprintf(t, sizeof t, "-> 0x%08x", target);
            note = t;
            auto named = symbol_at.find(target);
            if (named != symbol_at.end())
                note += " " + shown(map[named->second].name);
        }
        w.line(text, i, 1, note);
        chain = false;
        i++;
    }
    write_names(&next, end);
    for (size_t k : outside)
        fprintf(out, "; %s %s at 0x%08x (outside the image)\n",
                map[k].section ? "Section" : "symbol", shown(map[k].name).c_str(),
                map[k].address);
}
