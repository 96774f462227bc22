// The stop signals, each case in a child process of its own: the child
// takes the signals, reports "ready", and writes every signal its handler
// gets into a pipe; the parent sends signals and watches what happens.
#include "common/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the child does between the fork and its report. The defaults ignore nothing and install a
// handler that stays for every signal.
struct ChildSetup {
    std::vector<int> ignored_before;  // set to SIG_IGN before installing, as a parent would
    bool set_handler = true;
    bool once = false;
};

// Owns one forked child and the read end of its pipe. The constructor returns once the child has
// reported or the wait ran out, so tests check ready() before sending: a signal sent earlier could
// arrive before the handlers stand.
class Child {
  public:
    explicit Child(const ChildSetup& setup) {
        int fds[2];
        if (::pipe(fds) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int out = fds[1];
            for (int sig : setup.ignored_before) {
                ::signal(sig, SIG_IGN);
            }
            // Must come after the SIG_IGN loop, because which signals it takes depends on what was
            // ignored beforehand.
            nimbulon::install_stop_signals();
            if (setup.set_handler) {
                nimbulon::set_stop_handler(
                    [out](int sig) {
                        // One byte for each signal, so read(1) matches one delivery: SIGINT is 2
                        // and gives '2', SIGTERM is 15 and gives '?'. code() builds the same
                        // character for the comparison.
                        const char c = static_cast<char>('0' + sig);
                        [[maybe_unused]] ssize_t n = ::write(out, &c, 1);
                    },
                    setup.once);
            }
            // The report is "R" and then y or n for SIGINT, SIGTERM and SIGHUP in that order, so
            // "Rnyy" means that only SIGINT was not taken.
            std::string taken = "R";
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
                taken += nimbulon::stop_signal_taken(sig) ? 'y' : 'n';
            }
            [[maybe_unused]] ssize_t n = ::write(out, taken.data(), taken.size());
            // At most about 10 s of waiting, so a child whose parent died does not linger.
            for (int i = 0; i < 100; ++i) {
                ::usleep(100 * 1000);
            }
            ::_exit(3);
        }
        ::close(fds[1]);
        // The parent has closed its copy of the write end, so the child's death shows up as end of
        // file in read() and not as a full timeout.
        read_fd_ = fds[0];
        ready_ = read(4);
    }
    ~Child() {
        // A child already collected by ended_by() must not be signalled again, since its process
        // id may belong to another process by then.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (read_fd_ >= 0) {
            ::close(read_fd_);
        }
    }

    // What the child wrote within the time limit, at most `count` bytes.
    std::string read(std::size_t count, int timeout_ms = 3000) {
        std::string got;
        while (got.size() < count) {
            // The timeout starts anew for each byte, so four bytes may take up to four times
            // timeout_ms.
            pollfd p{read_fd_, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) {
                break;
            }
            char c = 0;
            if (::read(read_fd_, &c, 1) != 1) {
                break;
            }
            got.push_back(c);
        }
        return got;
    }
    void send(int sig) { ::kill(pid_, sig); }
    // The signal that ended the child, 0 when it still runs after the wait.
    int ended_by(int timeout_ms = 3000) {
        // Asks every 20 ms without blocking, so a wait of 200 ms means ten tries.
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // An exit of the child's own accord gives -1, which keeps it apart from both a
                // signal number and the 0 for still running.
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            ::usleep(20 * 1000);
        }
        return 0;
    }
    const std::string& ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    bool reaped_ = false;
    std::string ready_;
};

std::string code(int sig) {
    return std::string(1, static_cast<char>('0' + sig));
}

TEST(StopSignals, EachStopSignalReachesTheHandlerAndLeavesTheProcessRunning) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Child child({});
        ASSERT_EQ(child.ready(), "Ryyy");
        child.send(sig);
        EXPECT_EQ(child.read(1), code(sig));
        child.send(sig);  // every signal, not only the first
        EXPECT_EQ(child.read(1), code(sig));
        EXPECT_EQ(child.ended_by(200), 0);
    }
}

TEST(StopSignals, SignalsTheParentIgnoredStayIgnored) {
    struct Case {
        int ignored;
        std::string taken;
    };
    for (const Case& c : {Case{SIGINT, "Rnyy"}, Case{SIGHUP, "Ryyn"}}) {
        SCOPED_TRACE(c.ignored);
        Child child({.ignored_before = {c.ignored}});
        ASSERT_EQ(child.ready(), c.taken);
        child.send(c.ignored);
        // Nothing may arrive within 300 ms, and the child must live on. The SIGTERM afterwards
        // shows that the handler works for the signals that were not ignored.
        EXPECT_EQ(child.read(1, 300), "");
        EXPECT_EQ(child.ended_by(100), 0);
        child.send(SIGTERM);
        EXPECT_EQ(child.read(1), code(SIGTERM));
    }
}

// Unlike SIGINT and SIGHUP, an inherited SIG_IGN for SIGTERM is overridden, so the process can
// still be asked to stop.
TEST(StopSignals, AnIgnoredTermIsTakenAnyway) {
    Child child({.ignored_before = {SIGTERM}});
    ASSERT_EQ(child.ready(), "Ryyy");
    child.send(SIGTERM);
    EXPECT_EQ(child.read(1), code(SIGTERM));
}

TEST(StopSignals, WithoutAHandlerTheSignalEndsTheProcess) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        Child child({.ignored_before = {}, .set_handler = false});
        ASSERT_EQ(child.ready(), "Ryyy");
        child.send(sig);
        // The child must die from the signal itself, so its parent sees the usual signal status
        // and not an exit code.
        EXPECT_EQ(child.ended_by(), sig);
    }
}

TEST(StopSignals, AOnceHandlerTakesOneSignalAndTheNextEndsTheProcess) {
    Child child({.ignored_before = {}, .set_handler = true, .once = true});
    ASSERT_EQ(child.ready(), "Ryyy");
    child.send(SIGTERM);
    EXPECT_EQ(child.read(1), code(SIGTERM));
    // A different signal on purpose: the single use counts for all stop signals together, not for
    // each one.
    child.send(SIGHUP);
    EXPECT_EQ(child.ended_by(), SIGHUP);
    EXPECT_EQ(child.read(1, 100), "");
}

}  // namespace
