#include "support/temp_folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace zarvo::testing {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarvo-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and the pattern then
    // holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Tests may leave read-only entries behind; open them up so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // chmod follows symbolic links, so links are skipped to leave their targets alone. A
        // directory gets its permissions here before the increment tries to descend into it.
        if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
}

void make_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("cannot make socket " + path);
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, Bytes(text.begin(), text.end()));
}

std::string read_text(const std::string& path) {
    const Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool exists(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &status) == 0;
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

std::vector<std::string> entries_of(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(path, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes text_like_bytes(size_t count, uint32_t seed) {
    static constexpr char alphabet[] = "etaoin shrdlucmfwypvbgkqjxz ETAOIN\n.,";
    std::mt19937 generator(seed);
    Bytes bytes(count);
    // The subtraction leaves out the terminating NUL. Taking the remainder of the raw mt19937
    // output keeps the bytes for a seed the same across standard libraries.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(alphabet[generator() % (sizeof(alphabet) - 1)]);
    return bytes;
}

size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    // Advancing by one finds overlaps: "aa" occurs twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace zarvo::testing
