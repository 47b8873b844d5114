// Mode 1: the keyword and domain filter configuration, ./IISFILTER.CFG from
// ./IISFILTER.CFG.template.
#ifndef HOSTCFG_FILTER_FILTER_GENERATOR_H_
#define HOSTCFG_FILTER_FILTER_GENERATOR_H_

#include "codec/str_codec.h"

namespace filter {

/// Runs mode 1 to its end, printing its own messages.
void GenerateFilterConfig(CStrCodec& codec);

}  // namespace filter

#endif  // HOSTCFG_FILTER_FILTER_GENERATOR_H_
