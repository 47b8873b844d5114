/*
 * Defines GenerateFilterConfig with an empty body: a call leaves the codec untouched.
 */
#include "driver/filter_generator.h"

void GenerateFilterConfig(CStrCodec&) {}
