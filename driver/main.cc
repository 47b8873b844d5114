/*
 * Runs the tool with the deployment path beside the executable; RunTool's result becomes the exit
 * status.
 */
#include "driver/entry.h"
#include "platform/deployment.h"

int main(int argc, char** argv) {
  return RunTool(argc, argv, platform::DeploymentPathBesideExecutable());
}
