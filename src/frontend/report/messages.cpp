#include "frontend/report/messages.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "frontend/report/held_report.h"

namespace zarvo {

namespace {

// The length of the valid UTF-8 sequence of two or more bytes starting at `s`, 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
int multibyte_length(const unsigned char* s) {
    const unsigned char lead = s[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s[1] < low || s[1] > high) return 0;
    for (int i = 2; i < length; ++i) {
        if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    }
    return length;
}

// U+0080 to U+009F: control characters too (0x9B alone is how some terminals read CSI).
bool is_c1_control(const unsigned char* s) { return s[0] == 0xC2 && s[1] <= 0x9F; }

constexpr char hex[] = "0123456789abcdef";

void append_escaped(Text& text, unsigned char byte) {
    const char escaped[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
    append_text(text, escaped, sizeof escaped);
}

}  // namespace

Text printable_name(const char* name) {
    Text text = make_text();
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    while (*s != 0) {
        if (*s >= 0x20 && *s < 0x7F) {
            const unsigned char* run = s;
            while (*s >= 0x20 && *s < 0x7F) ++s;
            append_text(text, reinterpret_cast<const char*>(run), static_cast<size_t>(s - run));
            continue;
        }
        if (*s >= 0x80) {
            const int length = multibyte_length(s);
            if (length > 0 && !is_c1_control(s)) {
                append_text(text, reinterpret_cast<const char*>(s), static_cast<size_t>(length));
                s += length;
                continue;
            }
            // A C1 control is spelt out byte by byte like any byte outside valid UTF-8.
            const int spelt = length > 0 ? length : 1;
            for (int i = 0; i < spelt; ++i) append_escaped(text, *s++);
            continue;
        }
        switch (*s) {
            case '\t': append_text(text, "\\t"); break;
            case '\r': append_text(text, "\\r"); break;
            case '\n': append_text(text, "\\n"); break;
            default: append_escaped(text, *s);
        }
        ++s;
    }
    return text;
}

namespace {

// Formats into a report that is held; the text is rarely long.
void write_held(HeldReport& report, ReportStream stream, const char* format, va_list arguments) {
    char line[512];
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof line) {
        report.write(stream, line, static_cast<size_t>(length));
    } else {
        Text long_line(length + 1);
        std::vsnprintf(long_line.data(), static_cast<size_t>(length) + 1, format, again);
        report.write(stream, long_line.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

}  // namespace

void warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (HeldReport* report = bound_report()) {
        write_held(*report, ReportStream::Error, format, arguments);
    } else {
        std::fflush(stdout);
        std::vfprintf(stderr, format, arguments);
    }
    va_end(arguments);
}

void print_report(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (HeldReport* report = bound_report()) {
        write_held(*report, ReportStream::Output, format, arguments);
    } else {
        std::vprintf(format, arguments);
    }
    va_end(arguments);
}

void write_report(const char* text, size_t length) {
    if (HeldReport* report = bound_report()) {
        report->write(ReportStream::Output, text, length);
    } else {
        std::fwrite(text, 1, length, stdout);
    }
}

bool report_is_live() {
    const HeldReport* report = bound_report();
    return report == nullptr || report->released();
}

void report_error(const char* name, int error) { warn("%s: %s\n", printable_name(name).data(), std::strerror(error)); }

void report_write_error(const char* name, int error) {
    if (error != 0) {
        warn("%s: write error: %s\n", printable_name(name).data(), std::strerror(error));
    } else {
        warn("%s: write error\n", printable_name(name).data());
    }
}

namespace {

// A stream drops what it held when a write fails, so a later flush may find nothing to write and
// leave no errno: a pipe whose reader has gone then polls as an error.
bool standard_output_reader_gone() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

}  // namespace

void end_for_standard_output_error(int error) {
    if (error == EPIPE) throw ReaderGone();
    report_write_error("standard output", error);
    fatal();
}

void flush_standard_output() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    const int error = errno;
    end_for_standard_output_error(error == 0 && standard_output_reader_gone() ? EPIPE : error);
}

}  // namespace zarvo
