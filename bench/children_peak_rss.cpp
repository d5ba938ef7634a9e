// Prints the largest resident size (KiB) among the ended children of this process, including
// those of the program it replaced. A shell that ends with `exec children_peak_rss` reports the
// peak of the commands it ran; the shell's own figure would include the size of the process
// that forked it.
#include <sys/resource.h>

#include <cstdio>

int main() {
    rusage usage{};
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0) return 1;
    std::printf("children_peak_rss_kib %ld\n", usage.ru_maxrss);
    return 0;
}
