// Temporary project folders for the configuration tests. Each carries the licence marker, so that
// project-root discovery stops at the folder and never climbs into the checkout or /tmp.
#ifndef PSX_TESTS_CONFIG_FIXTURE_H
#define PSX_TESTS_CONFIG_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace config_test {

class TempProject {
  public:
    // with_marker false gives a bare folder, for the tests of root discovery itself.
    explicit TempProject(bool with_marker = true);
    ~TempProject();
    TempProject(const TempProject &) = delete;
    TempProject &operator=(const TempProject &) = delete;

    const std::filesystem::path &root() const { return root_; }
    std::filesystem::path path(const std::string &rel) const { return root_ / rel; }
    // Writes text at rel, creating folders on the way; returns the full path.
    std::filesystem::path write(const std::string &rel, const std::string &text) const;
    std::string read(const std::string &rel) const;

  private:
    std::filesystem::path root_;
};

// The what() of the exception f throws, or "<no exception>".
std::string thrown(const std::function<void()> &f);

// A PS-X EXE image with a valid header and payload_size bytes of payload; word38 is the header word
// at 0x38.
std::string exe_image(uint32_t payload_size, uint32_t word38, uint32_t entry = 0x80010100,
                      uint32_t load = 0x80010000);

// Text with every "{path}" replaced by path.
std::string with_path(std::string text, const std::string &path);

// Reads a file of the committed fixtures folder.
std::string fixture(const std::string &name);

// A game.toml built from tables of lines, so that a test can state one change to a valid file.
class GameToml {
  public:
    // The smallest valid file: [game] with all four image numbers, [recompiler] with seeds.
    static GameToml minimal();

    // line "key = value" replaces the table's line for key or is appended; "-key" removes it;
    // a table that does not exist yet is added at the end. A header of "-" followed by a table
    // name removes the table.
    GameToml &set(const std::string &header, const std::string &line);
    std::string text() const;

  private:
    std::vector<std::pair<std::string, std::vector<std::string>>> tables_;
};

// One change for GameToml::set.
struct Edit {
    std::string header;
    std::string line;
};

// How a message is compared.
enum class Match { Exact, Contains };

} // namespace config_test

#endif
