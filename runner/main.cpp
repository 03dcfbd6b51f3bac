#include <QApplication>

#include <cstdlib>

#include "runner/command_line.h"
#include "runner/hushlantern_runner.h"

int main(int argc, char** argv) {
  // Taken before QApplication removes the options it understands.
  const std::vector<std::string> arguments = qv::runner::commandLineArguments(argc, argv);
  // Mesa's software rasteriser makes a thread per core and wakes every one
  // of them for each frame it draws; the small frames the stage steps down
  // to cost less drawn on the thread that asks. Only where nobody chose.
  ::setenv("LP_NUM_THREADS", "0", 0);
  QApplication application(argc, argv);
  return qv::runner::runHushlantern(arguments, qv::runner::defaultRunnerOptions());
}
