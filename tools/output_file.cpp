// SPDX-License-Identifier: MIT
// The parts of OutputFile that are the same on every system.
#include "platform.h"

namespace ruvedaz::cli {

OutputFile::~OutputFile() {
    if (!done_) discard();
}

void OutputFile::discard() {
    if (file_ != nullptr) std::fclose(file_);
    if (inPlace_ != nullptr) std::fclose(inPlace_);
    file_ = inPlace_ = nullptr;
    if (!temp_.empty()) {
        removeTemp();
        temp_.clear();
    }
    done_ = true;
}

} // namespace ruvedaz::cli
