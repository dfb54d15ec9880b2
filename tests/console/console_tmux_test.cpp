// A second, independent terminal: the demo program inside tmux, its keys
// typed by tmux's own key encoder and its screen read back with
// capture-pane. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

namespace kevorta {
namespace {

const std::string demo_program = KEVORTA_BINARY_DIR "/tests/console_demo_program";

bool tmux_installed() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

class Tmux {
  public:
    Tmux() : socket_((directory_.path() / "socket").string()) {}
    ~Tmux() { run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // tmux with this server's private socket and no configuration.
    std::string run(const std::string& arguments) const {
        const std::string command =
            "tmux -S " + shell_quoted(socket_) + " -f /dev/null " + arguments + " 2>/dev/null";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                output.append(buffer, n);
            }
            ::pclose(pipe);
        }
        return output;
    }

    void start(const std::vector<std::string>& script) {
        std::string command = demo_program;
        for (const auto& step : script) {
            command += " " + shell_quoted(step);
        }
        run("new-session -d -s demo -x 80 -y 25 -e KEVORTA_CONSOLE=/dev/tty -e " +
            shell_quoted("KEVORTA_DEMO_RESULTS=" + results().string()) + " " +
            shell_quoted(command) + " \\; set-option -t demo remain-on-exit on");
    }

    std::string capture() const { return run("capture-pane -p -e -t demo"); }
    bool dead() const { return run("display -p -t demo '#{pane_dead}'") == "1\n"; }

    // Polls tmux (it has no event to wait for) up to a deadline.
    bool wait_until(const std::function<bool()>& condition) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::filesystem::path results() const { return directory_.path() / "results.txt"; }

  private:
    kevorta::testing::TemporaryDirectory directory_{"kevorta-tmux"};
    std::string socket_;
};

TEST(ConsoleInTmux, KeysTmuxSendsEditTheLineAndColoursBlinkAreShown) {
    if (!tmux_installed()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    Tmux tmux;
    tmux.start({"cls", "fg:30", "text:Blink", "fg:14", "bg:1", "line:Yellow",
                "input:Path: ", "text:done"});
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.capture().find("Path:") != std::string::npos; }));
    // Read while the program waits: a dead pane's notice moves the rows.
    const std::string screen = tmux.capture();
    // Blinking yellow on black, then yellow on blue (PC blue is terminal 4).
    EXPECT_NE(screen.find("\x1b[5m\x1b[93m\x1b[40mBlink"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[0m\x1b[93m\x1b[44mYellow"), std::string::npos) << screen;
    tmux.run("send-keys -t demo abc Left BSpace x F1 y Enter");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.dead(); }));
    std::ifstream results(tmux.results());
    std::string line;
    std::getline(results, line);
    EXPECT_EQ(line,
              "line 617800"
              "79");  // "ax", byte 0 for F1, "y"
    EXPECT_NE(tmux.capture().find("done"), std::string::npos);
}

}  // namespace
}  // namespace kevorta
