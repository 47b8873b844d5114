/*
 * Defines GenerateProxyConfig with an empty body: a call ignores its three arguments.
 */
#include "driver/proxy_generator.h"

void GenerateProxyConfig(int, const std::string&, const std::string&) {}
