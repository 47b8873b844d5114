/*
 * Hands the arguments and the deployment path to RunTool, whose result becomes the exit status.
 */
#include "app/entry.h"
#include "job/deployment_path.h"

int main(int argc, char** argv) { return app::RunTool(argc, argv, job::FindDeploymentPath()); }
