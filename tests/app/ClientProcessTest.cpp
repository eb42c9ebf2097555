// dvr-client as a user runs it: with its demo DVR, connected at start-up,
// receiving live pictures, and quitting cleanly on SIGTERM or SIGINT; quiet
// on its terminal unless traces are asked for.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPictureWait = std::chrono::seconds(60);  // start-up under the sanitizers is slow
constexpr auto kQuitLimit = std::chrono::seconds(5);
constexpr auto kWalkLimit = std::chrono::seconds(180);  // the walk's own minute, slowed by the sanitizers

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class ClientProcess {
public:
    ClientProcess() {
        char home[] = "/tmp/dvr-client-test-XXXXXX";
        if (mkdtemp(home) != nullptr) m_home = home;
    }
    ~ClientProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_pidFd >= 0) close(m_pidFd);
        if (m_out >= 0) close(m_out);
        if (m_err >= 0) close(m_err);
        if (!m_home.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_home, error);
        }
    }

    // Starts the client with these arguments (its demo, connected, when none),
    // headless, or with no window system at all; with its traces or without.
    bool start(std::vector<std::string> args = {"--demo", "--connect", "Demo DVR"}, bool windowSystem = true,
               bool traces = false) {
        std::vector<char*> argv;
        args.insert(args.begin(), DVR_CLIENT_PATH);
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        if (m_home.empty() || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            setenv("HOME", m_home.c_str(), 1);
            if (windowSystem) {
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            } else {
                unsetenv("QT_QPA_PLATFORM");
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
            }
            setenv("XDG_RUNTIME_DIR", m_home.c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("VELTROH_CREDENTIAL_KEY");
            if (traces) {
                setenv("DVR_CLIENT_TRACE", "1", 1);
            } else {
                unsetenv("DVR_CLIENT_TRACE");
            }
            execv(DVR_CLIENT_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (m_pid < 0) return false;
        m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        return m_pidFd >= 0;
    }

    // Reads both outputs until the error output holds text or the deadline passes.
    bool waitForError(const std::string& text, Clock::time_point deadline) {
        while (m_stderr.find(text) == std::string::npos) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }

    // Waits for the exit; its status, or -1 when it did not end by the deadline.
    int waitForExit(Clock::time_point deadline) {
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                while (readSome(Clock::now())) {
                }
                return status;
            }
            pollfd fds[3] = {{m_pidFd, POLLIN, 0}, {m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            if (RemainingMs(deadline) == 0) return -1;
            if (poll(fds, 3, RemainingMs(deadline)) < 0 && errno != EINTR) return -1;
            drain(fds[1], m_out, m_stdout);
            drain(fds[2], m_err, m_stderr);
        }
    }

    // Waits until the client has its quit signals in hand (its window system
    // is up then, and what start-up does before the event loop is done, or
    // queued before the signal's report): true then; false, with the exit
    // status in *status when it ended, or by the deadline.
    bool waitForQuitSignals(Clock::time_point deadline, int* status) {
        for (;;) {
            if (Catches(m_pid, SIGTERM)) return true;
            // A short wait for the exit between two looks.
            const int ended = waitForExit(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
            if (ended != -1) {
                *status = ended;
                return false;
            }
            if (Clock::now() >= deadline) return false;
        }
    }

    pid_t pid() const { return m_pid; }
    const std::string& home() const { return m_home; }
    const std::string& out() const { return m_stdout; }
    const std::string& err() const { return m_stderr; }

private:
    // Whether the process has a handler for the signal (its status's SigCgt mask).
    static bool Catches(pid_t pid, int signal) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1)) & 1u;
        }
        return false;
    }
    // Reads what is ready; an ended output is closed so that it is not polled again.
    static void drain(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
    bool readSome(Clock::time_point deadline) {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        const int ready = poll(fds, 2, RemainingMs(deadline));
        if (ready <= 0) return false;
        const size_t before = m_stdout.size() + m_stderr.size();
        drain(fds[0], m_out, m_stdout);
        drain(fds[1], m_err, m_stderr);
        return m_stdout.size() + m_stderr.size() > before;
    }

    std::string m_home;
    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_stdout;
    std::string m_stderr;
};

class ClientProcessTest : public ::testing::TestWithParam<int> {};

// Traces asked for: they tell of the live pictures and the stop, on the
// error output only.
TEST_P(ClientProcessTest, DemoConnectsShowsLivePicturesAndQuitsCleanlyOnTheSignal) {
    ClientProcess client;
    ASSERT_TRUE(client.start({"--demo", "--connect", "Demo DVR"}, true, true));
    ASSERT_TRUE(client.waitForError("live picture: channel", Clock::now() + kPictureWait))
        << "stdout:\n"
        << client.out() << "\nstderr:\n"
        << client.err();
    ASSERT_EQ(kill(client.pid(), GetParam()), 0);
    const int status = client.waitForExit(Clock::now() + kQuitLimit);
    ASSERT_NE(status, -1) << "still running 5 s after the signal\nstdout:\n" << client.out();
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\nstderr:\n" << client.err();
    EXPECT_EQ(WEXITSTATUS(status), 0) << client.err();
    EXPECT_NE(client.err().find("client stopped"), std::string::npos) << client.err();
    EXPECT_EQ(client.out(), "");
    for (const char* report : {"Sanitizer", "runtime error", "LeakSanitizer"}) {
        EXPECT_EQ(client.err().find(report), std::string::npos) << client.err();
    }
    // The demo site is not saved (the list holds no site: a bare header),
    // and the user's credential key file is neither read nor made.
    const std::filesystem::path list = std::filesystem::path(client.home()) / "Documents" / "DVRConnectionInfo.kvr";
    if (std::filesystem::exists(list)) {
        EXPECT_EQ(std::filesystem::file_size(list), 32u);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(client.home()) / ".config" / "DVRClient"));
}

// Asked for its usage it prints it and succeeds; a wrong argument gets the
// usage as the error and status 2. Neither opens a window, so neither needs a
// window system.
TEST(ClientArguments, HelpSucceedsAndAWrongArgumentFails) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool onStdout;  // the usage, else on the error output
        bool windowSystem;
    };
    const Case cases[] = {
        {{"--help"}, 0, true, true},
        {{"-h"}, 0, true, true},
        {{"--demo", "--help"}, 0, true, true},
        {{"--no-such-option"}, 2, false, true},
        {{"--screenshots", "/tmp"}, 2, false, true},  // only with the demo
        {{"--help"}, 0, true, false},
        {{"--bogus"}, 2, false, false},
        {{"--demo", "--bogus"}, 2, false, false},
        {{"--connect"}, 2, false, false},  // no name
        {{"--demo", "extra"}, 2, false, false},
        {{"--screenshots", "/tmp"}, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.windowSystem ? "" : ", no window system"));
        ClientProcess client;
        ASSERT_TRUE(client.start(c.args, c.windowSystem));
        const int status = client.waitForExit(Clock::now() + kPictureWait);
        ASSERT_NE(status, -1) << "still running";
        ASSERT_TRUE(WIFEXITED(status)) << client.err();
        EXPECT_EQ(WEXITSTATUS(status), c.status) << client.err();
        const std::string& usage = c.onStdout ? client.out() : client.err();
        EXPECT_NE(usage.find("usage: "), std::string::npos) << usage;
        EXPECT_NE(usage.find("--connect NAME"), std::string::npos) << usage;
        EXPECT_EQ((c.onStdout ? client.err() : client.out()).find("usage"), std::string::npos);
    }
}

// Qt's own options are taken as by every Qt program: the client runs with
// them (here without any window system but the one -platform names) and
// quits on SIGTERM with status 0.
TEST(ClientArguments, QtsOwnOptionsAreTaken) {
    const std::vector<std::string> cases[] = {
        {"-platform", "offscreen"},
        {"--platform", "offscreen", "-reverse", "-style", "Fusion"},
        {"-platform", "offscreen", "-qwindowtitle", "Door", "-qwindowgeometry", "900x700+10+20"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.size() > 2 ? args[2] : args[0]);
        ClientProcess client;
        ASSERT_TRUE(client.start(args, false));
        int status = -1;
        ASSERT_TRUE(client.waitForQuitSignals(Clock::now() + kPictureWait, &status))
            << "status " << status << "\nstderr:\n"
            << client.err();
        ASSERT_EQ(kill(client.pid(), SIGTERM), 0);
        status = client.waitForExit(Clock::now() + kQuitLimit);
        ASSERT_NE(status, -1) << "still running 5 s after the signal";
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\nstderr:\n" << client.err();
        EXPECT_EQ(WEXITSTATUS(status), 0) << client.err();
        EXPECT_EQ(client.err().find("Unknown option"), std::string::npos) << client.err();
    }
}

// The bytes of a site list of one site, as the connection dialog writes it.
std::string SiteListOfOne(const std::u32string& name, int32_t model, int32_t port) {
    std::string bytes;
    const auto put = [&bytes](uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    for (const uint64_t word : {32ull, 1ull, 1568ull, 1ull}) put(word, 8);
    const size_t record = bytes.size();
    bytes.resize(record + 1568, '\0');
    const auto text = [&](size_t offset, const std::u32string& value) {
        for (size_t i = 0; i < value.size(); ++i) {
            for (int b = 0; b < 4; ++b)
                bytes[record + offset + 4 * i + b] = static_cast<char>((value[i] >> (8 * b)) & 0xff);
        }
    };
    const auto integer = [&](size_t offset, uint32_t value) {
        for (int b = 0; b < 4; ++b) bytes[record + offset + b] = static_cast<char>((value >> (8 * b)) & 0xff);
    };
    integer(0, static_cast<uint32_t>(port));
    text(4, name);
    text(264, U"127.0.0.1");
    text(524, U"admin");
    integer(1044, static_cast<uint32_t>(model));
    for (uint32_t i = 0; i < 129; ++i) integer(1048 + 4 * i, i);
    return bytes;
}

// --connect to a saved site of a model the client does not offer (Pravik, 9)
// is refused, and the site list file stays byte for byte as it was.
TEST(ClientArguments, ARefusedConnectLeavesTheSiteListAsItWas) {
    ClientProcess client;
    const std::filesystem::path documents = std::filesystem::path(client.home()) / "Documents";
    std::filesystem::create_directories(documents);
    const std::filesystem::path list = documents / "DVRConnectionInfo.kvr";
    const std::string before = SiteListOfOne(U"Pravik", 9, 9008);
    {
        std::ofstream out(list, std::ios::binary);
        out << before;
    }
    ASSERT_TRUE(client.start({"--connect", "Pravik"}));
    int status = -1;
    ASSERT_TRUE(client.waitForQuitSignals(Clock::now() + kPictureWait, &status)) << "status " << status;
    ASSERT_EQ(kill(client.pid(), SIGTERM), 0);
    status = client.waitForExit(Clock::now() + kQuitLimit);
    ASSERT_NE(status, -1) << "still running 5 s after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << client.err();
    EXPECT_EQ(WEXITSTATUS(status), 0) << client.err();
    std::ifstream in(list, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == before) << "the file changed (" << after.size() << " bytes)";
}

// Without traces the client says nothing of its own over the demo's live
// view and playback (the screenshot walk: live pictures, calendar, day grid,
// a play), on either output, but the names of the pictures it wrote.
TEST(ClientQuiet, NothingOnTheTerminalUnlessTracesAreAskedFor) {
    char shots[] = "/tmp/dvr-client-shots-XXXXXX";
    ASSERT_NE(mkdtemp(shots), nullptr);
    ClientProcess client;
    ASSERT_TRUE(client.start({"--demo", "--screenshots", shots}));
    const int status = client.waitForExit(Clock::now() + kWalkLimit);
    ASSERT_NE(status, -1) << "still running\nstdout:\n" << client.out() << "\nstderr:\n" << client.err();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client.err();
    // The lines that do not begin with one of the prefixes.
    const auto saidBut = [](const std::string& text, std::initializer_list<const char*> prefixes) {
        std::string said;
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(from, end - from);
            bool known = false;
            for (const char* prefix : prefixes) known = known || line.rfind(prefix, 0) == 0;
            if (!known) said += line + "\n";
            from = end + 1;
        }
        return said;
    };
    EXPECT_EQ(saidBut(client.out(), {"wrote "}), "") << "on the standard output";
    // Qt's own warnings about the headless platform are not the client's.
    EXPECT_EQ(saidBut(client.err(), {"This plugin does not support ", "QStandardPaths: "}), "")
        << "on the error output";
    std::error_code error;
    std::filesystem::remove_all(shots, error);
}

INSTANTIATE_TEST_SUITE_P(Signals, ClientProcessTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

}  // namespace
