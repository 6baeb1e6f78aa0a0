#include "Sweep.h"

#include "zelka/core/BatchRun.h"
#include "zelka/core/Random.h"
#include "zelka/core/Simulation.h"
#include "zelka/core/SimulationRunner.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

namespace zelka {
namespace {

// --- frames between the parent and its workers: a tag, a 32-bit length, the bytes ---

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::size_t FrameHead = 1 + sizeof(std::uint32_t);

void AppendFrame(std::string& out, char tag, std::string_view payload) {
  out += tag;
  const auto size = static_cast<std::uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(payload);
}

bool SendFrame(int fd, char tag, std::string_view payload) {
  std::string frame;
  AppendFrame(frame, tag, payload);
  return WriteAll(fd, frame.data(), frame.size());
}

// Takes the first whole frame out of the bytes received so far; false while none is whole.
bool TakeFrame(std::string& inbox, char& tag, std::string& payload) {
  if (inbox.size() < FrameHead) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, inbox.data() + 1, sizeof size);
  if (inbox.size() - FrameHead < size) return false;
  tag = inbox[0];
  payload.assign(inbox, FrameHead, size);
  inbox.erase(0, FrameHead + size);
  return true;
}

bool ReceiveFrame(int fd, char& tag, std::string& payload) {
  std::uint32_t size = 0;
  if (!ReadAll(fd, &tag, 1) || !ReadAll(fd, &size, sizeof size)) return false;
  payload.resize(size);
  return size == 0 || ReadAll(fd, payload.data(), size);
}

// True when a read would not block (bytes, or the end of the pipe).
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// What a dead worker's status tells.
std::string DeathReason(int status) {
  if (WIFSIGNALED(status)) return fmt::format("{} (signal {})", ::strsignal(WTERMSIG(status)), WTERMSIG(status));
  if (WIFEXITED(status)) return fmt::format("the worker process ended with status {}", WEXITSTATUS(status));
  return "the worker process ended";
}

struct TRun {
  int Index = 0;
  std::string Params;
  bool Done = false;
  std::string Console; // formatted lines, in the order written
  std::vector<TSweepRow> Rows;
  std::optional<std::string> Result; // the record's result text, when the run ended
  std::string Failure;
  int Errors = 0;
};

struct TWorker {
  pid_t Pid = -1;
  int Command = -1; // parent -> worker
  int Results = -1; // worker -> parent
  // Indexes into the run list of the runs sent: the first one plays, the next waits in the
  // pipe, so that a worker never waits for the parent between two runs.
  std::deque<std::size_t> Runs;
  // When the first one began: when the worker said it was ready ('Y'), when the run before it
  // ended, or when it was sent to a worker already ready. A process still starting (forked on a
  // busy machine) spends none of a run's time limit.
  std::chrono::steady_clock::time_point Since;
  std::string Inbox; // bytes received, not yet a whole frame
  bool Ready = false;
};

// A worker's life: play the runs it is sent, one after the other, until its command pipe closes.
[[noreturn]] void WorkerMain(int commands, int results, pid_t parent, TBatchRun& batch, TSimulationRunner& runner,
                             TSweepLog& log, const TWorkerOptions& options) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL); // a parent killed outright takes its workers along
  if (::getppid() != parent) ::_exit(1);
  std::signal(SIGINT, SIG_IGN); // the parent decides what a Ctrl-C stops
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  ::dup2(STDERR_FILENO, STDOUT_FILENO); // what plugins print must not mix into the ordered log
  // A run's frames go out together when it ends, so that the parent wakes once per run and not
  // once per console line; a long console goes out in pieces on the way (a worker that dies
  // mid-run loses at most the last piece).
  constexpr std::size_t ConsolePiece = 4096;
  std::string outbox;
  runner.OnConsole = [&](const std::string& text) {
    const std::string lines = options.Format(text);
    if (lines.empty()) return; // nothing to send for a quiet program
    AppendFrame(outbox, 'C', lines);
    if (outbox.size() >= ConsolePiece) {
      if (!WriteAll(results, outbox.data(), outbox.size())) ::_exit(1);
      outbox.clear();
    }
  };
  runner.OnIdle = nullptr;
  std::optional<std::string> record;
  runner.OnRunRecord = [&](int, const std::string&, const std::string& result) { record = result; };
  if (!SendFrame(results, 'Y', {})) ::_exit(1); // ready: the time limit of a run counts from here
  char tag = 0;
  std::string payload;
  while (ReceiveFrame(commands, tag, payload)) {
    const std::size_t separator = payload.find('\x1f');
    const int index = std::atoi(payload.substr(0, separator).c_str());
    log.Rows.clear();
    record.reset();
    const int errorsBefore = runner.UnexpectedErrors();
    batch.Assign(index, separator == std::string::npos ? std::string() : payload.substr(separator + 1));
    std::string failure;
    try {
      runner.StartRun();
    } catch (const std::exception& e) {
      failure = e.what();
      runner.Console("[ERR] " + failure);
    }
    if (!record && failure.empty()) failure = "The run halted: its next match could not start";
    for (const TSweepRow& row : log.Rows) AppendFrame(outbox, 'M', EncodeSweepRow(row));
    if (record)
      AppendFrame(outbox, 'R', *record);
    else
      AppendFrame(outbox, 'H', failure);
    AppendFrame(outbox, 'E', std::to_string(runner.UnexpectedErrors() - errorsBefore));
    if (!WriteAll(results, outbox.data(), outbox.size())) ::_exit(1);
    outbox.clear();
  }
  ::_exit(0);
}

class TWorkerPool {
public:
  TWorkerPool(TBatchRun& batch, TSimulationRunner& runner, TSweepLog& log, const TWorkerOptions& options)
      : FBatch(batch), FRunner(runner), FLog(log), FOptions(options) {}
  ~TWorkerPool() {
    for (TWorker& worker : FWorkers) Close(worker, true);
  }

  std::vector<TWorker>& Workers() { return FWorkers; }

  bool Spawn(TWorker& worker) {
    int commands[2], results[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) return false;
    if (::pipe2(results, O_CLOEXEC) != 0) {
      ::close(commands[0]);
      ::close(commands[1]);
      return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // One processor per worker: a worker that loads and releases plugins (mapping and
      // unmapping memory) then makes no other processor flush its address cache.
      cpu_set_t allowed;
      if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1) {
        const int slot = static_cast<int>(&worker - FWorkers.data()) % CPU_COUNT(&allowed);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
          if (CPU_ISSET(cpu, &allowed) && seen++ == slot) CPU_SET(cpu, &one);
        ::sched_setaffinity(0, sizeof one, &one);
      }
      for (const TWorker& other : FWorkers) {
        if (other.Command >= 0) ::close(other.Command);
        if (other.Results >= 0) ::close(other.Results);
      }
      ::close(commands[1]);
      ::close(results[0]);
      WorkerMain(commands[0], results[1], parent, FBatch, FRunner, FLog, FOptions);
    }
    ::close(commands[0]);
    ::close(results[1]);
    if (pid < 0) {
      ::close(commands[1]);
      ::close(results[0]);
      return false;
    }
    worker = TWorker{pid, commands[1], results[0], {}, {}, {}, false};
    return true;
  }

  // Closes the pipes and waits for the process; returns why it ended.
  std::string Close(TWorker& worker, bool kill) {
    if (worker.Pid < 0) return {};
    if (kill) ::kill(worker.Pid, SIGKILL);
    if (worker.Command >= 0) ::close(worker.Command);
    if (worker.Results >= 0) ::close(worker.Results);
    int status = 0;
    while (::waitpid(worker.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    worker = TWorker{};
    return DeathReason(status);
  }

private:
  TBatchRun& FBatch;
  TSimulationRunner& FRunner;
  TSweepLog& FLog;
  const TWorkerOptions& FOptions;
  std::vector<TWorker> FWorkers;
};

// Writes a finished run: its console lines, its record, its rows.
void Complete(TRun& run, TBatchRun& batch, std::uint64_t seed, const TWorkerOptions& options, TSweepLog& log,
              TProgressLine& progress) {
  const bool failed = !run.Result;
  const std::string result = failed ? "*** run failed : " + run.Failure : *run.Result;
  if (failed) run.Console += options.Format(result);
  progress.Clear();
  options.Print(run.Console);
  batch.WriteRecord(run.Index, run.Params, result);
  log.Rows = std::move(run.Rows);
  if (failed) {
    TSweepRow row;
    row.Run = run.Index;
    row.Seed = seed;
    row.Params = run.Params;
    row.StopReason = "run failed";
    row.Result = run.Failure;
    log.Rows.push_back(std::move(row));
    ++log.FailedRuns;
  }
  log.WriteRows();
  log.UnexpectedErrors += run.Errors;
  progress.RunDone(failed || run.Errors > 0);
}

} // namespace

void TSweepLog::WriteRows() {
  if (Table) Table->Add(Rows);
  Rows.clear();
}

void CollectSweepRows(TSimulationRunner& runner, TSimulation& simulation, TSweepLog& log) {
  runner.OnMatchEnded = [&simulation, &log](TStopReason reason) { log.Rows.push_back(MatchRow(simulation, reason)); };
}

TProgressLine::TProgressLine(int total, bool enabled) : FTotal(total), FEnabled(enabled && ::isatty(STDERR_FILENO)) {}

void TProgressLine::RunDone(bool failed) {
  ++FDone;
  if (failed) ++FFailed;
  const auto now = std::chrono::steady_clock::now();
  if (FDone < FTotal && now - FLastDraw < std::chrono::milliseconds(100)) return;
  FLastDraw = now;
  Draw();
}

void TProgressLine::Draw() {
  if (!FEnabled) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  const double rate = seconds > 0.0 ? FDone / seconds : 0.0;
  const int left = rate > 0.0 ? static_cast<int>((FTotal - FDone) / rate + 0.5) : 0;
  fmt::print(stderr, "\r\x1b[K{}/{} runs · {:.1f} runs/s · ETA {}:{:02d} · {} failed", FDone, FTotal, rate, left / 60,
             left % 60, FFailed);
  std::fflush(stderr);
  FDrawn = true;
}

void TProgressLine::Clear() {
  if (!FDrawn) return;
  fmt::print(stderr, "\r\x1b[K");
  std::fflush(stderr);
  FDrawn = false;
}

void TProgressLine::Finish() {
  if (!FDrawn) return;
  fmt::print(stderr, "\n");
  FDrawn = false;
}

TSweepOutcome PlayInWorkers(TBatchRun& batch, TSimulationRunner& runner,
                            const TWorkerOptions& options, TSweepLog& log, TProgressLine& progress,
                            std::string& error) {
  // The parent reads the parameter lines as the runs are sent and holds the result file; workers
  // get one run each. It keeps only the runs read and not yet written: those under way and those
  // that wait for an earlier one.
  const std::string readError = "The batch run stopped: its input file could not be read";
  batch.Start();
  if (!batch.Active()) {
    error = readError;
    return TSweepOutcome::soFailed;
  }
  const int last = batch.LastRunIndex();
  log.NextRun = batch.RunIndex();
  std::deque<TRun> window; // runs log.NextRun, log.NextRun + 1 ... as far as read
  const auto runAt = [&](int index) -> TRun& { return window[static_cast<std::size_t>(index - log.NextRun)]; };
  bool unread = true; // the batch's present line is not in the window yet
  std::signal(SIGPIPE, SIG_IGN); // a dead worker's pipe must not end the parent

  TWorkerPool pool(batch, runner, log, options);
  std::vector<TWorker>& workers = pool.Workers();
  workers.resize(static_cast<std::size_t>(std::max(1, std::min(options.Jobs, last - log.NextRun + 1))));
  for (TWorker& worker : workers)
    if (!pool.Spawn(worker)) {
      error = fmt::format("Cannot start a worker process: {}", std::strerror(errno));
      return TSweepOutcome::soFailed;
    }

  // Runs to send again, in order: the unplayed runs of a worker that died.
  std::deque<int> unsent;
  // The next run to send: one sent before to a worker that died, else the batch's next line.
  const auto nextRun = [&]() -> std::optional<int> {
    if (!unsent.empty()) {
      const int index = unsent.front();
      unsent.pop_front();
      return index;
    }
    if (!unread) return std::nullopt;
    TRun& run = window.emplace_back();
    run.Index = batch.RunIndex();
    run.Params = batch.Params();
    unread = batch.NextRun();
    return run.Index;
  };
  constexpr std::size_t RunsAhead = 2;
  const auto fail = [&](TWorker& worker, const std::string& reason, bool kill) {
    TRun& run = runAt(worker.Runs.front());
    unsent.insert(unsent.begin(), worker.Runs.begin() + 1, worker.Runs.end());
    const std::string death = pool.Close(worker, kill);
    run.Failure = reason.empty() ? death : reason;
    run.Done = true;
    if ((!unsent.empty() || unread) && !pool.Spawn(worker)) error = "Cannot start a worker process";
  };
  while (log.NextRun <= last) {
    if (options.StopRequested && options.StopRequested()) return TSweepOutcome::soStopped;
    // Keep every worker's pipe stocked.
    for (TWorker& worker : workers) {
      while (worker.Pid >= 0 && worker.Runs.size() < RunsAhead) {
        const std::optional<int> index = nextRun();
        if (!index) break;
        if (!unread && !batch.Active()) {
          // A read failure stopped the batch and closed its result file.
          error = readError;
          return TSweepOutcome::soFailed;
        }
        if (worker.Runs.empty() && worker.Ready) worker.Since = std::chrono::steady_clock::now();
        const TRun& run = runAt(*index);
        worker.Runs.push_back(*index);
        if (!SendFrame(worker.Command, 'K', fmt::format("{}\x1f{}", run.Index, run.Params))) fail(worker, "", true);
      }
    }
    std::vector<pollfd> fds;
    for (const TWorker& worker : workers)
      if (worker.Pid >= 0 && !worker.Runs.empty()) fds.push_back(pollfd{worker.Results, POLLIN, 0});
    if (fds.empty() && !(!window.empty() && window.front().Done)) {
      // Nothing runs and nothing can: the workers could not be started again.
      if (error.empty()) error = "No worker process left";
      return TSweepOutcome::soFailed;
    }
    ::poll(fds.data(), fds.size(), 50);
    for (TWorker& worker : workers) {
      if (worker.Pid < 0 || worker.Runs.empty()) continue;
      const auto it = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == worker.Results; });
      if (it != fds.end() && (it->revents & (POLLIN | POLLHUP | POLLERR))) {
        // All that has arrived, then every whole frame of it.
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(worker.Results, buffer, sizeof buffer)) < 0 && errno == EINTR) {
        }
        if (n <= 0) {
          fail(worker, "", false);
          continue;
        }
        worker.Inbox.append(buffer, static_cast<std::size_t>(n));
        char tag = 0;
        std::string payload;
        while (!worker.Runs.empty() && TakeFrame(worker.Inbox, tag, payload)) {
          TRun& run = runAt(worker.Runs.front());
          switch (tag) {
          case 'Y':
            worker.Ready = true;
            worker.Since = std::chrono::steady_clock::now();
            break;
          case 'C': run.Console += payload; break;
          case 'M': run.Rows.push_back(DecodeSweepRow(payload)); break;
          case 'R': run.Result = payload; break;
          case 'H': run.Failure = payload; break;
          case 'E':
            run.Errors = std::atoi(payload.c_str());
            run.Done = true;
            worker.Runs.pop_front();
            worker.Since = std::chrono::steady_clock::now();
            break;
          default: break;
          }
        }
      } else if (options.RunTimeout > 0.0 && worker.Ready &&
                 std::chrono::steady_clock::now() - worker.Since > std::chrono::duration<double>(options.RunTimeout) &&
                 !Readable(worker.Results)) {
        // Read again first: the poll above may be old news after this loop waited for another
        // worker's end, and a run whose end waits in the pipe has not overrun.
        fail(worker, fmt::format("time limit of {} s exceeded", options.RunTimeout), true);
      }
    }
    // Records go out in run order, each as soon as it and all before it are complete.
    while (!window.empty() && window.front().Done) {
      Complete(window.front(), batch, runner.Simulation().RandomGenerator().ProcessSeed(), options, log, progress);
      window.pop_front();
      ++log.NextRun;
    }
  }
  batch.Stop();
  return TSweepOutcome::soEnded;
}

} // namespace zelka
