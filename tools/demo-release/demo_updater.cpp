// The demo product's updater, installed as resources/update/update.exe. The demo has no updates
// to apply: it says so and ends.
#include <cstdio>

int main() {
    std::puts("柏舟AI 更新器（演示）：没有可用的更新。");
    return 0;
}
