#include "map/core/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vistaro {
namespace {

namespace fs = std::filesystem;

TEST(InstanceMutexName, SanitisesTheKey) {
    struct Case {
        const char* key;
        const char* name;
    };
    const Case cases[] = {
        {"Moving_Map", "Global\\Ombrix_Nimbulon_Moving_Map"},
        {"Moving Map!", "Global\\Ombrix_Nimbulon_Moving_Map"},
        {"__x__", "Global\\Ombrix_Nimbulon_x"},
        {"", "Global\\Ombrix_Nimbulon_"},
        {"!?-_", "Global\\Ombrix_Nimbulon_"},
        {"Karte-Übersicht", "Global\\Ombrix_Nimbulon_Karte_Übersicht"},
        {"карта٣", "Global\\Ombrix_Nimbulon_карта٣"},  // Cyrillic letters, an Arabic-Indic digit
        {"a\xff"
         "b",
         "Global\\Ombrix_Nimbulon_a_b"},  // a broken byte is no letter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(instance_mutex_name(c.key), c.name) << c.key;
    }
}

// The guard's state is per process, so each scenario runs in a child of
// its own, with HOME (where the lock files live) in a temporary folder.
class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("vistaro_single_" + std::to_string(::getpid()));
        fs::create_directories(home_);
        key_ = "Guard_Test_" + std::to_string(::getpid());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // Runs `body` in a child with HOME set; its exit status.
    template <class F>
    int in_child(F body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("HOME", home_.c_str(), 1);
            std::_Exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path home_;
    std::string key_;
};

TEST_F(SingleInstance, FirstCopyRunsSecondGivesWayAndAnswersStayFixed) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t first = ::fork();
    if (first == 0) {
        ::setenv("HOME", home_.c_str(), 1);
        const bool runs = acquire_single_instance(key_);
        const bool again = acquire_single_instance(key_);
        char c = runs && again ? 'y' : 'n';
        static_cast<void>(::write(ready[1], &c, 1));
        static_cast<void>(::read(release[0], &c, 1));
        std::_Exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');

    // While the first holds the lock, a second copy gives way, and keeps
    // that answer within its process.
    EXPECT_EQ(in_child([&] {
                  const bool a = acquire_single_instance(key_);
                  const bool b = acquire_single_instance(key_);
                  return !a && !b ? 0 : 1;
              }),
              0);

    char c = 'x';
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    int status = 0;
    ::waitpid(first, &status, 0);

    // The first has ended: the name is free again.
    EXPECT_EQ(in_child([&] { return acquire_single_instance(key_) ? 0 : 1; }), 0);
}

TEST_F(SingleInstance, FailsOpenWhenTheLockCannotBeMade) {
    // A file where the lock folder should be: no lock file can be opened.
    fs::create_directories(home_ / ".local" / "state");
    std::FILE* f = std::fopen((home_ / ".local" / "state" / "ombrix").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(in_child([&] {
                  return acquire_single_instance(key_) && acquire_single_instance(key_) ? 0 : 1;
              }),
              0);
}

}  // namespace
}  // namespace vistaro
