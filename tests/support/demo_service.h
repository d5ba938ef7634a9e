#pragma once
// The demo release service as a real child process for tests: started with its standard input
// on a pipe (it stops when the pipe closes, also when the test dies) and its origin, CA file and
// release version read from its first lines of output.
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace vorpa::test {

struct DemoServiceOptions {
    std::filesystem::path server;    // the vorpa_demo_release_server program
    std::filesystem::path product;   // the demo product (packed as vorpa.exe)
    std::filesystem::path updater;   // packed as resources/update/update.exe
    std::filesystem::path work_dir;  // CA, package and manifest are written here
    bool corrupt_package = false;
    std::string host;                // the origin's name of 127.0.0.1 (--host); empty: the address
    // The Windows build, whose services the test's script starts: the variable naming the
    // information file of the one wanted (none: the right or the corrupt package's, as asked).
    const char* info_variable = nullptr;
};

class DemoService {
public:
    // Starts the service and waits until it listens; throws std::runtime_error when it cannot.
    explicit DemoService(const DemoServiceOptions& options);
    ~DemoService();
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    const std::string& origin() const { return origin_; }  // "https://127.0.0.1:PORT"
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::string& version() const { return version_; }  // the release version it serves

    // Stops the service and waits for it; its exit status (-1 when it did not exit normally).
    int stop();

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::string origin_;
    std::filesystem::path ca_file_;
    std::string version_;
    int status_ = -1;
};

}  // namespace vorpa::test
