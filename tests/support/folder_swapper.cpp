// The racer of the walk race test, run as a plain user: in a folder of its own it makes COUNT
// folders, each holding a file, and as many symbolic links to TARGET; then, until it is ended,
// it swaps each folder with its link and back, one atomic exchange at a time, without pause.
//
//     folder_swapper FOLDER COUNT TARGET
//
// It prints "ready" once the folders are made, so that the archiving starts on a full tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string numbered(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d", prefix, i);
    return name;
}

bool make_pair(int folder, int i, const char* target) {
    const std::string name = numbered("d", i);
    if (::mkdirat(folder, name.c_str(), 0755) != 0) return false;
    const std::string file = name + "/f";
    const int fd = ::openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    const std::string content = "public " + name + "\n";
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written && ::symlinkat(target, folder, numbered("l", i).c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: folder_swapper FOLDER COUNT TARGET\n");
        return 2;
    }
    const int folder = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    const int count = std::atoi(argv[2]);
    if (folder < 0 || count <= 0) return 2;
    for (int i = 0; i < count; ++i) {
        if (!make_pair(folder, i, argv[3])) {
            std::perror("folder_swapper");
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        for (int i = 0; i < count; ++i) {
            const std::string name = numbered("d", i), link = numbered("l", i);
            if (::renameat2(folder, name.c_str(), folder, link.c_str(), RENAME_EXCHANGE) != 0) {
                std::perror("folder_swapper: renameat2");
                return 1;
            }
        }
    }
}
