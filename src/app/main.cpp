// zelka [DEFINITION] [-no3D] [--seed=N] [--layouts=K] [--runs=K ...]: the desktop program.
#include "zelka/core/BatchSwitches.h"
#include "zelka/core/ProgramOptions.h"
#include "MainForm.h"

#include <string>

namespace {

using namespace zelka;

constexpr std::string_view Usage = R"(usage: zelka [DEFINITION] [-no3D] [--seed=N] [--layouts=K]
             [--runs=K [--params=FILE] [--runcount=N] [--match=M]] [--results=FILE]
)";

constexpr std::string_view About = R"(
Opens the simulator's window on a simulation definition: DEFINITION, or default.sdf beside the
program. A name without a folder is taken from the program's folder.

)";

constexpr std::string_view Closing = R"(
After loading, the console shows what the definition checker found as [WARN] lines (the same
lines as "zelka-run --check DEFINITION").

A malformed command line (an unknown switch, a malformed --seed, --runs or --layouts) is answered
as zelka-run answers it: on standard error, without a window, with exit status 2.

Exit status: 0 when the window has closed (also for --help and --version), 2 a malformed command
line.

File > Open results shows a sweep table (zelka-run --csv) or a batch result file beside the 3D
view; double-click a row to replay its match.

Example: zelka batch.sdf -no3D --seed=7
         zelka batch.sdf --seed=7 --params=grid.params --runs=37
)";

} // namespace

int main(int argc, char** argv) {
  const std::string help = std::string(Usage) + std::string(About) + SwitchHelp(pgDesktop, 2, 18) + std::string(Closing);
  // The command line is read, and --help, --version and a malformed line answered, before the
  // window's application starts: without a window, and without a display.
  return RunTool(pgDesktop, "zelka", Usage, help, argc, argv, [&](const TProgramOptions& line) {
    ReadRunSwitches(line); // the switches zelka-run shares refuse what it refuses
    TZelkaApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zelka simulator"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelka simulator"));
    TMainFormOptions options = TMainFormOptions::FromApplication();
    options.CommandLine = line;
    TMainForm form(options);
    form.show();
    return QApplication::exec();
  });
}
