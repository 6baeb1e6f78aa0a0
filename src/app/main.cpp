// zelka [DEFINITION] [-no3D] [--seed=N] [--layouts=K] [--runs=K ...]: the desktop program.
#include "zelka/core/CommandLine.h"
#include "MainForm.h"

#include <cstdio>
#include <string>

namespace {

constexpr char Help[] = R"(usage: zelka [DEFINITION] [-no3D] [--seed=N] [--layouts=K]
             [--runs=K [--params=FILE] [--runcount=N] [--match=M]] [--results=FILE]

Opens the simulator's window on a simulation definition: DEFINITION, or default.sdf beside the
program. A name without a folder is taken from the program's folder.

  -no3D        start in fast simulation mode, with the 3D view and the displays off
  --seed=N     seed of the random layouts and start poses (0 .. 18446744073709551615)
  --layouts=K  paired layouts: every run plays the same K matches (as [batchrun] layouts)
  --runs=K     replay run K of the batch in the 3D view exactly as "zelka-run --runs=K" plays it
               (the same --seed, --params, --runcount and --layouts), with the timeline under the view
  --params=FILE, --runcount=N   as for zelka-run: the batch's parameter file and number of runs
  --match=M    with --runs: replay match M of the run (default 1; with --layouts, layout M)
  --results=FILE  show a sweep table (zelka-run --csv) or a batch result file beside the view
  --help       this text
  --version    the program's version

After loading, the console shows what the definition checker found as [WARN] lines (the same
lines as "zelka-run --check DEFINITION").

Exit status: 0 when the window has closed (also for --help and --version).

File > Open results shows a sweep table (zelka-run --csv) or a batch result file beside the 3D
view; double-click a row to replay its match.

Example: zelka batch.sdf -no3D --seed=7
         zelka batch.sdf --seed=7 --params=grid.params --runs=37
)";

// --help and --version answer on standard output, without a window (and without a display).
bool AnswerInfoSwitch(int argc, char** argv) {
  zelka::TCommandLine commandLine;
  try {
    commandLine.ParseArguments(argc, argv);
  } catch (const std::exception&) {
    return false; // the window reports the malformed command line
  }
  if (commandLine.HasSwitch("help"))
    std::fputs(Help, stdout);
  else if (commandLine.HasSwitch("version"))
    std::printf("zelka %s\n", std::string(zelka::ZelkaVersion()).c_str());
  else
    return false;
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (AnswerInfoSwitch(argc, argv)) return 0;
  zelka::TZelkaApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zelka simulator"));
  QApplication::setApplicationDisplayName(QStringLiteral("Zelka simulator"));
  zelka::TMainForm form;
  form.show();
  return QApplication::exec();
}
