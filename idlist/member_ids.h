// Where idlist finds its files: the home directory's, and the ZEPH.BIN
// whose ID texts give the member IDs.
#pragma once

#include <cstdio>
#include <string>

#include "idlist/options.h"
#include "zeph/config/system_config.h"

namespace zeph::idlist {

// The host path of `name` in the home directory; empty (with the message
// and its cause written) when the home cannot be used.
std::string path_in_home(const SystemConfig& home, const char* name, std::FILE* err);

// Gives the member database the ID texts of the first ZEPH.BIN found:
// --config, else the one beside the listed file, else the home's, and says
// which one on `err`. kExitClean also when none gives member IDs (they are
// then not shown, with a note), a home that cannot be used included;
// kExitFailure for a --config that cannot be read.
int take_member_ids(const Options& options, const SystemConfig& home, const std::string& listed,
                    bool& have_ids, std::FILE* err);

}  // namespace zeph::idlist
