/*
 * Works on strings as raw bytes and finds UTF-8 boundaries itself. One sequence checker underlies
 * validation, repair and the code-point walk; the walk in turn feeds counting, prefix cuts,
 * trimming and word splitting, so these agree on where a character begins. Unicode case mapping
 * goes through QString and back, while the ASCII helpers and the other splitters compare bytes
 * directly. Nothing is shared between calls. Results are new strings, except that splitting into
 * lines returns views into the caller's text.
 */
#include "common/text.h"

#include <QString>
#include <cstdint>
#include <cstring>

namespace nimbulon {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
// `bad` receives the length of the maximal invalid subpart when invalid.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    // Limits for the second byte, narrowed below for four lead bytes. E0 and F0 raise the lower
    // limit to refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4 lowers
    // it to stop at U+10FFFF. Stray continuation bytes, C0, C1 and F5 upwards match no branch.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2, lo = 0xA0;
    } else if (b0 >= 0xE1 && b0 <= 0xEC) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2, hi = 0x9F;
    } else if (b0 >= 0xEE && b0 <= 0xEF) {
        need = 2;
    } else if (b0 == 0xF0) {
        need = 3, lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    // On failure `bad` counts the bytes accepted so far and leaves out the offending one, which
    // may start a character. For E2 82 41 the check fails at k = 2, so `bad` is 2 and the 41 is
    // read next as "A".
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            *bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1)
        return b0;
    // The shift leaves the payload bits of the lead byte: 1F for two bytes, 0F for three, 07 for
    // four. C3 A9 gives 3, then (3 << 6) | 29 = E9. The length must come from valid_sequence,
    // since nothing is checked here.
    std::uint32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

bool is_py_space(std::uint32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Start offsets of code points (valid input assumed; invalid bytes count alone).
template <typename F>
void for_each_cp(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence(s, i, &bad);
        if (len == 0) {
            // An invalid byte is reported as U+FFFD, which is not white space, so trimming and
            // word splitting keep it. The step is one byte, not `bad` bytes: a lone E2 82 counts
            // as two here but becomes one replacement in copy_valid_utf8.
            f(i, std::size_t{1}, std::uint32_t{0xFFFD});
            ++i;
            continue;
        }
        f(i, len, decode_at(s, i, len));
        i += len;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    // Nearly every text is ASCII: one pass that checks it, before the
    // sequence-by-sequence walk.
    // Eight bytes at a time, the rest one by one.
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        // memcpy reads the word without requiring aligned data. Byte order does not matter,
        // because only the top bit of each byte is tested afterwards.
        std::memcpy(&word, text.data() + at, sizeof word);
        seen |= word;
    }
    for (; at < text.size(); ++at)
        seen |= static_cast<unsigned char>(text[at]);
    // A set top bit means some byte is not ASCII, which does not make the text invalid; it only
    // sends it to the full walk. Empty text leaves `seen` at 0 and is valid.
    if ((seen & 0x8080'8080'8080'8080ULL) == 0)
        return true;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence(text, i, &bad);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

namespace {

// Copies the valid sequences of text; each invalid run becomes `replacement`.
std::string copy_valid_utf8(std::string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t bad = 0;
        std::size_t len = valid_sequence(text, i, &bad);
        if (len == 0) {
            out += replacement;
            // Skips the whole bad subpart, so it yields one replacement. `bad` is at least 1 on
            // failure, which keeps the loop moving.
            i += bad;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace

std::string repair_utf8(std::string_view text) {
    return copy_valid_utf8(text, "\xEF\xBF\xBD");
}

std::string drop_invalid_utf8(std::string_view text) {
    return copy_valid_utf8(text, {});
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for_each_cp(text, [&](std::size_t, std::size_t, std::uint32_t) { ++n; });
    return n;
}

std::string utf8_prefix(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    // Stays at the full size when the text has n code points or fewer, so short text comes back
    // whole. With n = 0 the first code point already sets it to 0.
    std::size_t end = text.size();
    bool stopped = false;
    for_each_cp(text, [&](std::size_t at, std::size_t, std::uint32_t) {
        // The walk cannot be broken off from inside the callback, so later code points are ignored
        // instead.
        if (stopped)
            return;
        if (count == n) {
            end = at;
            stopped = true;
            return;
        }
        ++count;
    });
    return std::string(text.substr(0, end));
}

std::string trim_left(std::string_view text) {
    // Text made of white space alone never moves this, and the result is empty.
    std::size_t start = text.size();
    bool found = false;
    for_each_cp(text, [&](std::size_t at, std::size_t, std::uint32_t cp) {
        if (found)
            return;
        if (!is_py_space(cp)) {
            start = at;
            found = true;
        }
    });
    return std::string(text.substr(start));
}

std::string trim_right(std::string_view text) {
    std::size_t end = 0;
    for_each_cp(text, [&](std::size_t at, std::size_t len, std::uint32_t cp) {
        // The end moves past each code point that is not white space, so the last one decides and
        // inner spaces survive. Adding `len` keeps a multi-byte final character whole.
        if (!is_py_space(cp))
            end = at + len;
    });
    return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) {
    return trim_left(trim_right(text));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes outside A-Z stay as they are, including those of multi-byte characters, so length and
    // UTF-8 validity do not change.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

namespace {
// QString::fromUtf8 drops a leading byte-order mark; here it is a character
// of the text like any other (a key must not lose it on the way).
QString qstring_of(std::string_view text) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    QString out;
    // Takes off every leading mark, not just the first; otherwise fromUtf8 would drop the next one
    // of a repeated mark.
    while (text.starts_with(kMark)) {
        out += QChar(0xFEFF);
        text.remove_prefix(kMark.size());
    }
    out += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return out;
}

std::string utf8_of(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
}  // namespace

std::string unicode_lower(std::string_view text) {
    // Invalid bytes do not survive the trip through QString; they come back as U+FFFD.
    return utf8_of(qstring_of(text).toLower());
}

std::string unicode_upper(std::string_view text) {
    // The result can have more characters than the input: "ß" becomes "SS".
    return utf8_of(qstring_of(text).toUpper());
}

// Empty pieces are kept, so there is one more piece than separators: "a,,b," gives "a", "", "b",
// "", and empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    // npos means that no word is open; any other value is the offset where the current word began.
    std::size_t start = std::string_view::npos;
    for_each_cp(text, [&](std::size_t at, std::size_t, std::uint32_t cp) {
        if (is_py_space(cp)) {
            if (start != std::string_view::npos)
                out.emplace_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    });
    // A word that reaches the end of the text has no white space after it to close it.
    if (start != std::string_view::npos)
        out.emplace_back(text.substr(start));
    return out;
}

// The views point into `text`, so its storage must outlive the result.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // A CR directly followed by LF is one line end. Without this step "a\r\nb" would give an
        // empty line between "a" and "b".
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position, so the loop below could run without end.
    if (from.empty())
        return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text, so replacing "a" by "aa" ends and does not replace
        // its own output.
        pos += to.size();
    }
    return text;
}

std::string double_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // A quote is written twice, so a"b becomes "a""b". Other characters, backslashes and line
        // breaks included, pass unchanged.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace nimbulon
