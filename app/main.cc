#include "app/entry.h"
#include "app/deployment.h"

int main(int argc, char** argv) {
  return RunTool(argc, argv, app::DeploymentPathBesideExecutable());
}
