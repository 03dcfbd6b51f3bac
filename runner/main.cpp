#include <QApplication>

#include "runner/command_line.h"
#include "runner/hushlantern_runner.h"

int main(int argc, char** argv) {
  // Taken before QApplication removes the options it understands.
  const std::vector<std::string> arguments = qv::runner::commandLineArguments(argc, argv);
  QApplication application(argc, argv);
  return qv::runner::runHushlantern(arguments, qv::runner::defaultRunnerOptions());
}
