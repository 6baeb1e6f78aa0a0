// zelka-run as a child process of a test: started in the test's folder, its output in files,
// waited for with a time limit and killed when the test ends.
#pragma once

#include "SimulationFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace zelka::testing_support {

inline const std::string Program = std::string(ZELKA_BIN_DIR) + "/zelka-run";

// A batch of `runs` one-second runs of the faulty test controller, each parameter line telling
// it how to fail.
inline std::string FaultDefinition(int runs = 1) {
  return fmt::format("[simulation]\ntimetolive=1\n[robot]\nlength=20\nwidth=20\nheight=20\n"
                     "[robot.controller]\ntype=dll\ndllpath={}\n"
                     "[batchrun]\nenabled=1\nruncount={}\ninfile=params.txt\noutfile=results.txt\n",
                     TestPlugin("ctl_fault"), runs);
}

class RunnerProcess : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_TRUE(fs::exists(Program)) << "build the zelka-run target first";
  }
  void TearDown() override {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    EngineTest::TearDown();
  }

  // Starts zelka-run (or another program) in the test folder with its output going to out.txt and
  // err.txt.
  void Spawn(const std::vector<std::string>& args, const std::string& program = Program) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(FDir.c_str()) != 0) ::_exit(99);
      if (!std::freopen("out.txt", "w", stdout) || !std::freopen("err.txt", "w", stderr)) ::_exit(99);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(98);
    }
    FPid = pid;
  }
  // The exit status, or 128 + the signal that ended the process.
  int Wait(int seconds = 300) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }
  int Run(const std::vector<std::string>& args, const std::string& program = Program) {
    Spawn(args, program);
    return Wait();
  }
  // Waits until a file holds the text.
  bool WaitFor(const fs::path& file, const std::string& text, int seconds = 300) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (ReadAll(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Out() const { return ReadAll(FDir / "out.txt"); }
  std::string Err() const { return ReadAll(FDir / "err.txt"); }

  pid_t FPid = 0;
};

} // namespace zelka::testing_support
