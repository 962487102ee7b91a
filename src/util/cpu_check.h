// The start-up check of the processor's instruction set.
#pragma once

#include <string>

namespace CpuCheck {
// Instruction-set extensions this build needs that the processor lacks,
// blank-separated; empty when everything is there.
std::string missing_features();
} // namespace CpuCheck
