// A process for the updater to wait for: runs until the file named by its one
// argument exists (for at most two minutes), then ends with exit code 0.

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 2) {
        return 2;
    }
    const std::filesystem::path release = argv[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code error;
    while (!std::filesystem::exists(release, error)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
