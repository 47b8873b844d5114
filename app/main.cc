#include "app/entry.h"
#include "app/deployment_path.h"

int main(int argc, char** argv) { return RunTool(argc, argv, app::FindDeploymentPath()); }
