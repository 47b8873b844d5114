// Mode 1: the keyword and domain filter configuration, ./IISFILTER.CFG from
// ./IISFILTER.CFG.template.
#ifndef HOSTCFG_FILTER_FILTER_GENERATOR_H_
#define HOSTCFG_FILTER_FILTER_GENERATOR_H_

#include "codec/str_codec.h"
#include "job/outcome.h"

namespace filter {

/// Runs mode 1 to its end. Hands a settings file that cannot be read and
/// every domain left out to `notes` as they come, and gives how the run
/// ended. Prints nothing. An IISFILTER.CFG that already holds the new text
/// is not replaced; a dry run (`options`) replaces nothing and carries the
/// diff in the outcome.
job::Outcome GenerateFilterConfig(CStrCodec& codec, job::NoteSink& notes,
                                  const job::RunOptions& options = job::RunOptions());

}  // namespace filter

#endif  // HOSTCFG_FILTER_FILTER_GENERATOR_H_
