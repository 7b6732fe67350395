// A scratch folder per test, named after the test and removed with everything in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

class TempFolder {
public:
    // Under the temporary folder, or under base (/dev/shm for a file system in memory).
    explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        namespace fs = std::filesystem;
        Path = base / ("orvanel-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TempFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        // A test may have taken the write right away to make a save fail.
        fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string File(const std::string& name) const { return (Path / name).string(); }
    // Writes bytes (any contiguous container of chars or bytes) to the named file; its path.
    template <typename Bytes> std::string Write(const std::string& name, const Bytes& bytes) const {
        std::string path = File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(std::data(bytes)), std::streamsize(std::size(bytes)));
        return path;
    }
    size_t EntryCount() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Path), {}));
    }

    std::filesystem::path Path;
};
