#include "frontend/extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "frontend/file_handle.h"
#include "frontend/messages.h"
#include "frontend/platform/file_system.h"
#include "frontend/progress.h"

namespace zarvo {

namespace {

int next_byte(CodingSession& session) { return session.decoder().transform_decode(session.coder()); }

bool compare_file(std::FILE* existing, const char* path, int32_t size, CodingSession& session) {
    std::printf("Comparing %s %ld -> ", path, static_cast<long>(size));
    bool differ = false;
    for (int32_t i = 0; i < size; ++i) {
        show_progress(i);
        const int file_byte = differ ? EOF : std::getc(existing);
        const int archive_byte = next_byte(session);
        if (file_byte != archive_byte && !differ) {
            std::printf("differ at %d: file=%d archive=%d\n", static_cast<int>(i), file_byte, archive_byte);
            differ = true;
        }
    }
    if (differ) return false;
    if (std::getc(existing) != EOF) {
        std::printf("file is longer\n");
        return false;
    }
    std::printf("identical   \n");
    return true;
}

void skip_file(const char* path, int32_t size, CodingSession& session) {
    std::printf("Skipping %s %ld -> ", path, static_cast<long>(size));
    for (int32_t i = 0; i < size; ++i) {
        show_progress(i);
        next_byte(session);
    }
    std::printf("not extracted\n");
}

bool write_file(FileHandle output, const char* path, int32_t size, CodingSession& session) {
    std::printf("Extracting %s %ld -> ", path, static_cast<long>(size));
    errno = 0;
    for (int32_t i = 0; i < size; ++i) {
        show_progress(i);
        std::putc(next_byte(session), output.get());
    }
    int error = std::ferror(output.get()) ? errno : 0;
    int close_error = 0;
    if (close_checked(output, close_error)) {
        std::printf("done        \n");
        return true;
    }
    std::printf("not extracted\n");
    report_write_error(path, error != 0 ? error : close_error);
    // The file is this run's own and incomplete: leave no partial copy to be compared later.
    std::remove(path);
    return false;
}

bool is_dot_dot(const char* component, size_t length) {
    return length == 2 && component[0] == '.' && component[1] == '.';
}

}  // namespace

bool is_safe_stored_name(const char* name) {
    if (name[0] == '\0' || name[0] == '/') return false;
    const char* component = name;
    for (const char* c = name;; ++c) {
        if (*c == '/' || *c == '\0') {
            if (is_dot_dot(component, static_cast<size_t>(c - component))) return false;
            if (*c == '\0') return true;
            component = c + 1;
        }
    }
}

void make_directories(const char* path) {
    Text prefix = make_text();
    append_text(prefix, path);
    char* copy = prefix.data();
    for (char* c = copy; *c != '\0'; ++c) {
        if (*c != '/') continue;
        *c = '\0';
        if (platform::make_directory(copy)) std::printf("Created directory %s\n", copy);
        *c = '/';
    }
}

bool extract_file(const char* path, const char* stored_name, int32_t size, CodingSession& session) {
    if (!is_safe_stored_name(stored_name)) {
        warn("Unsafe stored name \"%s\": not created\n", stored_name);
        skip_file(path, size, session);
        return false;
    }
    int error = 0;
    if (FileHandle existing{platform::open_regular_file(path, error)}) {
        return compare_file(existing.get(), path, size, session);
    }
    if (error == 0) {
        warn("%s: exists and is not a regular file\n", path);
        skip_file(path, size, session);
        return false;
    }
    FileHandle output(platform::create_new_file(path));
    int create_error = errno;
    if (output == nullptr) {
        make_directories(path);
        output.reset(platform::create_new_file(path));
        create_error = errno;
    }
    if (output == nullptr) {
        report_error(path, create_error);
        skip_file(path, size, session);
        return false;
    }
    return write_file(std::move(output), path, size, session);
}

}  // namespace zarvo
